// No credential may reach a log line or the state file, whatever path an exchange takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "korvane/build_settings.hpp"
#include "support/agent_fixture.hpp"
#include "telemetry/enrolment.hpp"
#include "telemetry/heartbeat.hpp"
#include "telemetry/report.hpp"
#include "telemetry/transport.hpp"

namespace korvane::telemetry {
namespace {

using korvane::testing::AgentFixture;
using korvane::testing::make_scan;
using korvane::testing::Reply;
using korvane::testing::ScopedEnv;

// Drives enrolment, heartbeat and report through rejections and successes, then searches the whole
// log text and the state file for each credential.
TEST(Secrets, NeverInLogsOrTheStateFile) {
  AgentFixture f;
  // Uses a recognisable value, so any copy of it in the logs or the file can be found by search.
  const std::string enrolment_key = "ENROL-KEY-7f3a9c2e";
  ScopedEnv key("KV_ENROLMENT_KEY", enrolment_key.c_str());
  // A rejected enrolment, then a successful one, then every kind of exchange and failure.
  f.backend().script(kEnrolPath, Reply{401, "unknown key"});
  heartbeat_tick(f.app());
  heartbeat_tick(f.app());
  f.backend().script(kHeartbeatPath, Reply{403, "nope"});
  heartbeat_tick(f.app());
  f.backend().script(kHeartbeatPath, Reply{200, R"({"remote_config":{"org_name":"Globex"}})"});
  heartbeat_tick(f.app());
  f.backend().script(kReportPath, Reply{200, R"({"classifications":[{"id":"a","status":"pirated"}]})"});
  send_report(f.app(), make_scan({{"a", config::SoftwareStatus::Free}}));
  f.backend().script(kReportPath, Reply{500, "down"});
  send_report(f.app(), make_scan({{"a", config::SoftwareStatus::Free}}));

  ASSERT_TRUE(f.state().enrolment);
  std::vector<std::string> secrets = f.backend().issued_secrets();
  secrets.push_back(enrolment_key);
  // The backend's issued secrets plus the enrolment key must number at least three, so the search
  // covers secrets the backend handed out, not only the one the test chose.
  ASSERT_GE(secrets.size(), 3u);
  const std::string logs = f.log_text();
  const std::string file = f.read_file("agent_state.json").value_or("");
  // Non-empty output makes the absence checks meaningful; an empty log or file would pass them
  // trivially.
  ASSERT_FALSE(logs.empty());
  ASSERT_FALSE(file.empty());
  for (const auto& s : secrets) {
    // Printed only as a position, so a failure shows no secret either.
    EXPECT_EQ(logs.find(s), std::string::npos) << "a credential appears in the log";
    EXPECT_EQ(file.find(s), std::string::npos) << "a credential appears in agent_state.json";
  }
}

// What a refusing backend echoes of a secret is replaced before it becomes a detail, a log line or
// the status the page reads; the rest of its body is kept.
TEST(Secrets, EchoedByTheBackendAreRedacted) {
  const std::string env_key = "ENROL-KEY-7f3a9c2e";
  const std::string file_key = "FILE-KEY-19d0b7";
  // Each source supplies the enrolment key a different way. The built-in case sets neither the
  // environment nor the file, so build::kFallbackEnrolmentKey is the one that must be redacted.
  struct Source {
    const char* what;
    const char* env;
    const char* file;
    std::string key;
  } sources[] = {
      {"environment", env_key.c_str(), nullptr, env_key},
      {"key file", nullptr, file_key.c_str(), file_key},
      {"built-in key", nullptr, nullptr, build::kFallbackEnrolmentKey},
  };
  // The separator the detail puts between the HTTP status text and the backend's body.
  const std::string dash = " \xe2\x80\x94 ";
  for (const auto& src : sources) {
    SCOPED_TRACE(src.what);
    AgentFixture f;
    ScopedEnv key("KV_ENROLMENT_KEY", src.env);
    // The key file is enrolment.txt in the data directory, written with a trailing newline.
    if (src.file) std::ofstream(f.data_dir() / "enrolment.txt") << src.file << "\n";

    // The key appears twice, and both copies must be replaced.
    f.backend().script(kEnrolPath, Reply{403, "invalid enrollment_key " + src.key + " (" + src.key + ")"});
    heartbeat_tick(f.app());
    const std::string enrol_detail =
        "enrol rejected: HTTP 403 Forbidden" + dash + "invalid enrollment_key [redacted] ([redacted])";
    // Compared without printing: a failure would show the secret.
    EXPECT_TRUE(f.state().last_telemetry_status->detail == enrol_detail);
    const std::string enrol_file = f.read_file("agent_state.json").value_or("");
    const std::string enrol_logs = f.log_text();
    // The log line carries the same redacted detail after its prefix.
    EXPECT_NE(enrol_logs.find("enrolment attempt failed: " + enrol_detail), std::string::npos);

    // After the rejection, enrolment must now succeed, so that a device key and an HMAC secret
    // exist to be echoed back.
    auto enrolment = ensure_enrolled(f.shared(), f.app());
    ASSERT_TRUE(enrolment) << enrolment.error().chain();
    // A single body echoes all three credentials and is used for both the heartbeat refusal and
    // the report failure.
    const std::string echo =
        "Bearer " + enrolment->device_key + " secret " + enrolment->hmac_secret + " key " + src.key;
    const std::string redacted = "Bearer [redacted] secret [redacted] key [redacted]";
    f.backend().script(kHeartbeatPath, Reply{401, echo});
    heartbeat_tick(f.app());
    EXPECT_TRUE(f.state().last_telemetry_status->detail ==
                std::string(kHeartbeatPath) + " rejected: HTTP 401 Unauthorized" + dash + redacted);
    // Snapshots the file before the report overwrites it, so the file from every stage gets
    // searched.
    const std::string heartbeat_file = f.read_file("agent_state.json").value_or("");
    f.backend().script(kReportPath, Reply{500, echo});
    send_report(f.app(), make_scan({{"a", config::SoftwareStatus::Free}}));
    EXPECT_TRUE(f.state().last_telemetry_status->detail ==
                std::string(kReportPath) + " rejected: HTTP 500 Internal Server Error" + dash + redacted);

    const std::string all =
        enrol_file + heartbeat_file + f.read_file("agent_state.json").value_or("") + enrol_logs + f.log_text();
    // The marker must be present, which shows the text was replaced and not simply dropped.
    EXPECT_NE(all.find(redacted), std::string::npos);
    for (const auto& s : {src.key, enrolment->device_key, enrolment->hmac_secret})
      EXPECT_EQ(all.find(s), std::string::npos) << "a credential appears at " << all.find(s);
  }
}

}  // namespace
}  // namespace korvane::telemetry
