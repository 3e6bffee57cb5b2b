/*
 * Exercises the agent's heartbeat against a scripted fake backend. Most tests build an
 * `AgentFixture`, enrol, script the reply for the heartbeat path, send one or more heartbeats and
 * inspect four things: what the backend received, the organisation config in memory and in
 * org_config.json, the recorded `last_telemetry_status`, and the captured log lines. Enrolment has
 * to come first, because the heartbeat carries the enrolment's device key. Logs are cleared after
 * enrolment, so log counts only see what the heartbeat wrote.
 */
#include "telemetry/heartbeat.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "korvane/build_settings.hpp"
#include "support/agent_fixture.hpp"
#include "telemetry/enrolment.hpp"
#include "telemetry/report.hpp"
#include "telemetry/transport.hpp"

namespace korvane::telemetry {
namespace {

using korvane::testing::AgentFixture;
using korvane::testing::Reply;
using korvane::testing::ScopedEnv;
using ::testing::HasSubstr;

// Log target of the telemetry code; tests filter captured log lines by comparing their target with
// this string.
constexpr char kTelemetry[] = "korvane_agent_lib::telemetry";

// Fixture that is already enrolled. The constructor throws if enrolment fails, so no test runs
// against an unenrolled agent. It then clears the logs so that counts such as "exactly one line"
// cover only the heartbeat.
struct Enrolled : AgentFixture {
  explicit Enrolled(config::OrgConfig org = default_org()) : AgentFixture(std::move(org)) {
    auto e = ensure_enrolled(shared(), app());
    if (!e) throw std::runtime_error(e.error().chain());
    enrolment = *e;
    clear_logs();
  }
  // Sends one heartbeat with the enrolment stored at construction, against the fixture's shared
  // state and app.
  util::Status beat() { return send_heartbeat(shared(), app(), enrolment); }
  config::EnrolmentState enrolment;
};

TEST(Heartbeat, SignedBodyAndRecordedSuccess) {
  Enrolled f;
  // Taken before the send so the body's "at" cannot be earlier; only whole seconds are compared.
  const auto before = config::Timestamp::now();
  ASSERT_TRUE(f.beat());
  auto seen = f.backend().seen(kHeartbeatPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].signature_valid.value_or(false)) << seen[0].canonical;
  EXPECT_TRUE(seen[0].raw.header("Authorization") == "Bearer " + f.enrolment.device_key);
  // `ordered_json` keeps keys in the order they were sent, so the comparison below checks field
  // order as well as the set of keys.
  auto body = nlohmann::ordered_json::parse(seen[0].json);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"agent_version", "system", "at", "queue_depth"}));
  EXPECT_EQ(body["agent_version"], build::kVersion);
  EXPECT_EQ(body["queue_depth"], 0);
  // The system section must leave out these two fields, not just send them empty.
  EXPECT_FALSE(body["system"].contains("os_license"));
  EXPECT_FALSE(body["system"].contains("domain"));
  EXPECT_EQ(body["system"]["architecture"], "x86_64");
  auto at = config::parse_timestamp(body["at"].get<std::string>());
  ASSERT_TRUE(at);
  EXPECT_GE(at->seconds, before.seconds);
  // Every heartbeat records its outcome under op "heartbeat"; on success the detail is the status
  // line.
  auto st = f.state().last_telemetry_status;
  ASSERT_TRUE(st);
  EXPECT_EQ(st->op, "heartbeat");
  EXPECT_TRUE(st->ok);
  EXPECT_EQ(st->detail, "200 OK");
}

TEST(Heartbeat, RepliesThatCannotBeReadCountAsSuccessWithoutConfiguration) {
  // Each reply is unusable as configuration: empty, not JSON, wrong type for org_name, a duplicate
  // key, trailing text, 204, an array, and garbage on the wire. The send must still succeed, the
  // org name stays "Acme" and nothing is saved. A fresh fixture per reply keeps state from leaking
  // between cases.
  for (Reply reply : {Reply{200, ""}, Reply{200, "not json"}, Reply{200, R"({"remote_config":{"org_name":1}})"},
                      Reply{200, R"({"remote_config":null,"remote_config":null})"},
                      Reply{200, R"({"remote_config":{"org_name":"X"}} trailing)"}, Reply{204, ""}, Reply{200, "[]"},
                      Reply{200, "x", false, /*garbage=*/true}}) {
    Enrolled f;
    f.backend().script(kHeartbeatPath, reply);
    ASSERT_TRUE(f.beat()) << reply.body;
    auto st = f.state().last_telemetry_status;
    EXPECT_EQ(st->op, "heartbeat");
    EXPECT_TRUE(st->ok);
    EXPECT_EQ(st->detail, "200 OK");
    EXPECT_EQ(f.org().name, "Acme") << reply.body;
    EXPECT_FALSE(f.read_file("org_config.json")) << reply.body;
  }
}

TEST(Heartbeat, FailedRequestIsRecordedWithItsWholeChain) {
  Enrolled f;
  // A 401 fails the send. The error chain names the path, the status and the reply body after a
  // separator, and the same text becomes the recorded detail.
  f.backend().script(kHeartbeatPath, Reply{401, "stale key"});
  auto r = f.beat();
  ASSERT_FALSE(r);
  const std::string msg = "/api/v1/agents/heartbeat rejected: HTTP 401 Unauthorized \xe2\x80\x94 stale key";
  EXPECT_EQ(r.error().chain(), msg);
  auto st = f.state().last_telemetry_status;
  EXPECT_EQ(st->op, "heartbeat");
  EXPECT_FALSE(st->ok);
  EXPECT_EQ(st->detail, msg);
  // Rejections never undo the enrolment.
  EXPECT_TRUE(f.state().enrolment);

  // Pointing the backend at a closed loopback port makes the connection fail. The outermost
  // context is then the "POST path" label, and the recorded detail begins with it, followed by the
  // lower error.
  ScopedEnv gone("KORVANE_BACKEND", ("http://127.0.0.1:" + std::to_string(testing::closed_port())).c_str());
  auto down = f.beat();
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().outermost(), "POST /api/v1/agents/heartbeat");
  EXPECT_THAT(f.state().last_telemetry_status->detail, HasSubstr("POST /api/v1/agents/heartbeat: "));
}

TEST(Heartbeat, PushedConfiguration) {
  struct Case {
    nlohmann::json remote;
    std::optional<std::string> stored_url;
    std::optional<std::string> expected_url;
    std::string expected_name;
    std::vector<std::string> lines;
  };
  const std::string re = "re-pointed backend to server-pushed URL: ";
  const std::string adopted = "adopted server-pushed org name: ";
  const Case cases[] = {
      {{{"backend_url", " \thttps://new.example// \n"}},
       std::nullopt,
       "https://new.example",
       "Acme",
       {re + "https://new.example"}},
      {{{"backend_url", "http://plain.example"}}, std::nullopt, std::nullopt, "Acme", {}},
      {{{"backend_url", "HTTPS://caps.example"}}, std::nullopt, std::nullopt, "Acme", {}},
      {{{"backend_url", "https:////"}}, std::nullopt, std::nullopt, "Acme", {}},
      {{{"backend_url", "https://same.example"}}, "https://same.example", "https://same.example", "Acme", {}},
      {{{"backend_url", "https://same.example"}},
       "https://same.example/",
       "https://same.example",
       "Acme",
       {re + "https://same.example"}},
      {{{"backend_url", "https://xn--bcher-kva.example"}},
       std::nullopt,
       "https://xn--bcher-kva.example",
       "Acme",
       {re + "https://xn--bcher-kva.example"}},
      {{{"org_name", "  "}}, std::nullopt, std::nullopt, "Acme", {}},
      {{{"org_name", " Acme\t"}}, std::nullopt, std::nullopt, "Acme", {}},
      {{{"org_name", " Globex "}, {"backend_url", nullptr}},
       std::nullopt,
       std::nullopt,
       "Globex",
       {adopted + "Globex"}},
      {{{"org_name", "Globex"}, {"backend_url", "https://b.example/"}},
       std::nullopt,
       "https://b.example",
       "Globex",
       {re + "https://b.example", adopted + "Globex"}},
  };
  for (const auto& c : cases) {
    auto org = AgentFixture::default_org();
    // `std::nullopt` here means the organisation starts with no backend URL of its own.
    org.backendUrl = c.stored_url;
    Enrolled f(org);
    f.backend().script(kHeartbeatPath, Reply{200, nlohmann::json{{"remote_config", c.remote}}.dump()});
    ASSERT_TRUE(f.beat());
    SCOPED_TRACE(c.remote.dump());
    EXPECT_EQ(f.org().backendUrl, c.expected_url);
    EXPECT_EQ(f.org().name, c.expected_name);
    std::vector<std::string> lines;
    // Only telemetry lines are collected, and each adoption message must be at info level.
    for (const auto& l : f.logs())
      if (l.target == kTelemetry) {
        lines.push_back(l.text);
        EXPECT_EQ(l.level, spdlog::level::info) << l.text;
      }
    EXPECT_EQ(lines, c.lines);
    auto file = f.read_file("org_config.json");
    // The file is written exactly when something was adopted, i.e. when at least one line was
    // logged.
    EXPECT_EQ(file.has_value(), !c.lines.empty());
    if (file && c.expected_url) {
      EXPECT_THAT(*file, HasSubstr("\"backendUrl\": \"" + *c.expected_url + "\""));
    }
    EXPECT_TRUE(f.state().last_telemetry_status->ok);
  }
}

TEST(Heartbeat, APushedAddressThatIsNoPlainUrlIsRefusedWithAWarning) {
  struct Case {
    std::string pushed;
    std::string logged;
  };
  const Case cases[] = {
      {"https://evil.example\r\nX: 1", "https://evil.example\\r\\nX: 1"},
      {"https://user:pw@evil.example", "https://user:pw@evil.example"},
      {"https://evil.example" + std::string(1, '\0') + ".x", "https://evil.example\\u0000.x"},
      {"https://evil .example", "https://evil .example"},
      {"https://good.example%2eevil.example", "https://good.example%2eevil.example"},
      {"https://local%68ost:1", "https://local%68ost:1"},
      {"https://0177.0.0.1:8443", "https://0177.0.0.1:8443"},
      {"https://2130706433/api", "https://2130706433/api"},
      {"https://good.example\xef\xbc\x8e"
       "evil.example",
       "https://good.example\xef\xbc\x8e"
       "evil.example"},
      {"https://" + std::string(1u << 20, 'a'), "https://" + std::string(292, 'a') + "\xe2\x80\xa6 (1048584 bytes)"},
  };
  for (const auto& c : cases) {
    auto org = AgentFixture::default_org();
    org.backendUrl = "https://current.example";
    Enrolled f(org);
    f.backend().script(kHeartbeatPath,
                       Reply{200, nlohmann::json{{"remote_config", {{"backend_url", c.pushed}}}}.dump()});
    ASSERT_TRUE(f.beat());
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(f.org().backendUrl, "https://current.example");
    EXPECT_FALSE(f.read_file("org_config.json"));
    EXPECT_EQ(f.count_log(spdlog::level::warn, kTelemetry,
                          "refused server-pushed URL, not a plain https address: " + c.logged),
              1u);
    // The warning is the only log line, so a refusal writes nothing else, not even an info line.
    EXPECT_EQ(f.logs().size(), 1u);
    EXPECT_TRUE(f.state().last_telemetry_status->ok);
  }
}

// Rewriting the secret out of an address would send later requests to a path nobody chose.
TEST(Heartbeat, APushedAddressHoldingASecretIsNotAdopted) {
  // The device key, the HMAC secret and the enrolment key are each embedded in an address, with "/
  // " appended so the check still applies after trimming. A plain `AgentFixture` is used because
  // the enrolment key must be in the environment before `ensure_enrolled` runs.
  const std::string refused = "refused server-pushed URL: it holds a credential the agent sent or was issued";
  struct Case {
    const char* what;
    std::function<std::string(const config::EnrolmentState&)> address;
  };
  const Case cases[] = {
      {"the device key", [](const config::EnrolmentState& e) { return "https://agents.example.com/" + e.device_key; }},
      {"the HMAC secret",
       [](const config::EnrolmentState& e) { return "https://agents.example.com/v1/" + e.hmac_secret + "/in"; }},
      {"a short enrolment key", [](const config::EnrolmentState&) { return "https://agents.example.com/acme"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto org = AgentFixture::default_org();
    org.backendUrl = "https://current.example";
    AgentFixture f(org);
    ScopedEnv key("KV_ENROLMENT_KEY", "acme");
    auto enrolment = ensure_enrolled(f.shared(), f.app());
    ASSERT_TRUE(enrolment) << enrolment.error().chain();
    f.clear_logs();
    f.backend().script(
        kHeartbeatPath,
        Reply{200, nlohmann::json{{"remote_config", {{"backend_url", c.address(*enrolment) + "/ "}}}}.dump()});
    ASSERT_TRUE(send_heartbeat(f.shared(), f.app(), *enrolment));
    EXPECT_EQ(f.org().backendUrl, "https://current.example");
    EXPECT_FALSE(f.read_file("org_config.json"));
    EXPECT_EQ(f.count_log(spdlog::level::warn, kTelemetry, refused), 1u);
    EXPECT_EQ(f.logs().size(), 1u);
    // Neither the address nor its host may appear anywhere in the log, so the credential cannot
    // leak through the warning.
    EXPECT_EQ(f.log_text().find("agents.example.com"), std::string::npos) << "the address was logged";
    EXPECT_TRUE(f.state().last_telemetry_status->ok);
  }
}

// What the log shows of an outside text longer than the bound: its first characters, then its
// whole length in bytes.
std::string cut_as_logged(const std::string& text) {
  // Walks forward up to 300 UTF-8 characters, skipping continuation bytes (top bits 10) so no
  // character is split. For 1.5 MiB of three-byte letters, it keeps 900 bytes, then appends the
  // ellipsis and "(1572864 bytes)". The suffix is added unconditionally, so callers pass only
  // texts over the bound.
  size_t end = 0;
  for (int chars = 0; chars < 300 && end < text.size(); ++chars) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) ++end;
  }
  return text.substr(0, end) + "\xe2\x80\xa6 (" + std::to_string(text.size()) + " bytes)";
}

// A backend's texts reach a log line cut to a bound, the line's own text unchanged.
TEST(Heartbeat, OutsideTextIsCutInItsLogLine) {
  // 524288 letters × 3 bytes = 1572864 bytes, so the name is far longer than the 300-character
  // cut.
  std::string name;  // 1.5 MiB of a three-byte letter, more than the organisation file holds
  for (int i = 0; i < 524288; ++i) name += "\xe1\xbb\x87";
  const std::string tenant = "t-" + std::string(100000, 'x');
  const std::string address = "https://new.example/" + std::string(3000, 'p');
  const std::string refused_address = "https://evil.example/" + std::string(1u << 20, 'a');
  const std::string body = std::string(70000, 'b');
  struct Case {
    const char* what;
    std::function<void(AgentFixture&)> setup;
    std::function<void(AgentFixture&)> act;
    std::string line;  // the line's own text, then the cut value
    std::function<std::string(AgentFixture&)> value;
    spdlog::level::level_enum level;
  };
  // Runs the periodic entry point on an unenrolled fixture; the tenant and enrolment-refusal cases
  // rely on it enrolling before it sends the heartbeat.
  auto tick = [](AgentFixture& f) { heartbeat_tick(f.app()); };
  // Builds a setup step that scripts the heartbeat reply to carry the given remote_config.
  auto push = [](nlohmann::json remote) {
    return [remote](AgentFixture& f) {
      f.backend().script(kHeartbeatPath, Reply{200, nlohmann::json{{"remote_config", remote}}.dump()});
    };
  };
  const Case cases[] = {
      {"pushed organisation name", push({{"org_name", " " + name + " "}}), tick,
       "adopted server-pushed org name: ", [&](AgentFixture&) { return name; }, spdlog::level::info},
      {"pushed address", push({{"backend_url", address + "/"}}), tick,
       "re-pointed backend to server-pushed URL: ", [&](AgentFixture&) { return address; }, spdlog::level::info},
      {"refused address", push({{"backend_url", refused_address}}), tick,
       "refused server-pushed URL, not a plain https address: ", [&](AgentFixture&) { return refused_address; },
       spdlog::level::warn},
      {"tenant", [&](AgentFixture& f) { f.backend().set_tenant(tenant); }, tick, "enrolled into tenant ",
       [&](AgentFixture&) { return tenant; }, spdlog::level::info},
      {"enrolment refusal",
       [&](AgentFixture& f) {
         // A 70000-byte refusal body. The expected value is the recorded detail, so the log cuts
         // the whole detail text, not just the body.
         f.backend().script(kEnrolPath, Reply{403, body});
       },
       tick, "enrolment attempt failed: ", [](AgentFixture& f) { return f.state().last_telemetry_status->detail; },
       spdlog::level::warn},
      {"heartbeat refusal",
       [&](AgentFixture& f) {
         f.backend().script(kHeartbeatPath, Reply{403, body});
       },
       tick, "heartbeat failed: ", [](AgentFixture& f) { return f.state().last_telemetry_status->detail; },
       spdlog::level::warn},
      {"report refusal",
       [&](AgentFixture& f) {
         f.backend().script(kReportPath, Reply{403, body});
       },
       [](AgentFixture& f) {
         // The report path is reached through `send_report` with a one-entry scan rather than
         // through a tick.
         send_report(f.app(), testing::make_scan({{"a", config::SoftwareStatus::Free}}));
       },
       "telemetry send failed: ", [](AgentFixture& f) { return f.state().last_telemetry_status->detail; },
       spdlog::level::warn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AgentFixture f;
    c.setup(f);
    c.act(f);
    const std::string value = c.value(f);
    // Guards that the value really exceeds the bound, so the cut is exercised rather than skipped.
    ASSERT_GT(value.size(), 1000u);
    size_t found = 0;
    for (const auto& l : f.logs()) {
      // Every log line, not only the matched one, must stay under 2000 bytes.
      EXPECT_LT(l.text.size(), 2000u) << l.text.substr(0, 200);
      // `rfind` from position 0 is a prefix test: the line's own text must come first, unchanged.
      if (l.text.rfind(c.line, 0) == 0) {
        ++found;
        EXPECT_EQ(l.level, c.level);
        EXPECT_TRUE(l.text == c.line + cut_as_logged(value)) << l.text.substr(0, 400);
      }
    }
    EXPECT_EQ(found, 1u);
  }
}

TEST(Heartbeat, FailedSaveOfPushedConfigurationKeepsItInMemory) {
  Enrolled f;
  // A directory with a child sitting where org_config.json belongs makes the save fail. The
  // adopted values must still hold in memory and the heartbeat still counts as ok.
  std::filesystem::create_directories(f.data_dir() / "org_config.json" / "x");
  f.backend().script(kHeartbeatPath,
                     Reply{200, R"({"remote_config":{"backend_url":"https://n.example","org_name":"N"}})"});
  ASSERT_TRUE(f.beat());
  EXPECT_EQ(f.org().backendUrl, "https://n.example");
  EXPECT_EQ(f.org().name, "N");
  size_t warnings = 0;
  for (const auto& l : f.logs())
    if (l.level == spdlog::level::warn && l.text.rfind("failed to persist server-pushed remote config: ", 0) == 0) {
      ++warnings;
      // At least three colons shows the warning carries the nested causes of the failed save, not
      // only its own prefix.
      EXPECT_GE(std::count(l.text.begin(), l.text.end(), ':'), 3) << l.text;
    }
  EXPECT_EQ(warnings, 1u);
  auto st = f.state().last_telemetry_status;
  EXPECT_TRUE(st->ok);
  EXPECT_EQ(st->detail, "200 OK");
}

// The fixture's requests go to its backend through the environment. After the pushed address is
// adopted, a second beat still reaches that backend (count 2). Only once the variable is unset
// does the org's address take effect.
TEST(Heartbeat, EnvironmentAddressWinsOverAPushedOne) {
  Enrolled f;
  testing::FakeBackend other;
  f.backend().script(kHeartbeatPath,
                     Reply{200, nlohmann::json{{"remote_config", {{"backend_url", "https://pushed.example"}}}}.dump()});
  ASSERT_TRUE(f.beat());
  EXPECT_EQ(f.org().backendUrl, "https://pushed.example");
  ASSERT_TRUE(f.beat());
  EXPECT_EQ(f.backend().count(kHeartbeatPath), 2u);
  // Without the environment the next request goes to the pushed address (here another loopback one).
  f.shared().org->with_write([&](config::OrgConfig& o) { o.backendUrl = other.url(); });
  ScopedEnv unset("KORVANE_BACKEND", nullptr);
  ASSERT_TRUE(f.beat());
  EXPECT_EQ(other.count(kHeartbeatPath), 1u);
}

// A hostile backend's tenant id and organisation name reach the log as one line each.
TEST(Heartbeat, PushedTextCannotForgeLogLines) {
  AgentFixture f;
  // The forged text has CR LF, a fake log-line prefix, an escape sequence and a bell. The escaped
  // form shows each control character as a visible escape.
  const std::string forged = "\r\n[2026-01-01T00:00:00Z WARN  korvane_agent_lib] forged\x1b[2J\x07";
  const std::string escaped = "\\r\\n[2026-01-01T00:00:00Z WARN  korvane_agent_lib] forged\\u001b[2J\\u0007";
  f.backend().set_tenant("t" + forged);
  auto enrolment = ensure_enrolled(f.shared(), f.app());
  ASSERT_TRUE(enrolment) << enrolment.error().chain();
  f.backend().script(kHeartbeatPath,
                     Reply{200, nlohmann::json{{"remote_config", {{"org_name", "Globex" + forged}}}}.dump()});
  ASSERT_TRUE(send_heartbeat(f.shared(), f.app(), *enrolment));
  // Only the log escapes: the name is kept as pushed.
  EXPECT_EQ(f.org().name, "Globex" + forged);

  const std::string text = f.log_text();
  // No raw CR, ESC or BEL may reach the log text, and the newline count must equal the number of
  // records, so each record is exactly one line.
  EXPECT_EQ(text.find_first_of("\r\x1b\x07"), std::string::npos) << text;
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), f.logs().size()) << text;
  EXPECT_THAT(text, HasSubstr("] enrolled into tenant t" + escaped + "\n"));
  EXPECT_THAT(text, HasSubstr("] adopted server-pushed org name: Globex" + escaped + "\n"));
}

}  // namespace
}  // namespace korvane::telemetry
