// No credential may reach a log line or the state file, whatever path an exchange takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

TEST(Secrets, NeverInLogsOrTheStateFile) {
  AgentFixture f;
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
  ASSERT_GE(secrets.size(), 3u);
  const std::string logs = f.log_text();
  const std::string file = f.read_file("agent_state.json").value_or("");
  ASSERT_FALSE(logs.empty());
  ASSERT_FALSE(file.empty());
  for (const auto& s : secrets) {
    // Printed only as a position, so a failure shows no secret either.
    EXPECT_EQ(logs.find(s), std::string::npos) << "a credential appears in the log";
    EXPECT_EQ(file.find(s), std::string::npos) << "a credential appears in agent_state.json";
  }
}

}  // namespace
}  // namespace korvane::telemetry
