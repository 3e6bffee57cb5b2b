// The fourteen state commands through the bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/fixture.hpp"
#include "config/json.hpp"
#include "config/state.hpp"
#include "inventory/os_license.hpp"
#include "korvane/build_settings.hpp"
#include "support/loopback.hpp"
#include "telemetry/enrolment.hpp"
#include "telemetry/heartbeat.hpp"
#include "telemetry/transport.hpp"

namespace korvane::testing {
namespace {

using config::Timestamp;
using nlohmann::json;
namespace fs = std::filesystem;

// The temporary file of a save made a directory: the write step fails with its path.
fs::path block_writes_of(const CommandsApp& agent, const std::string& target) {
  const fs::path tmp = agent.file(target + ".tmp");
  fs::create_directories(tmp);
  return tmp;
}

// With no stored state, every nullable getter answers JSON null, and both privacy flags answer
// true. The organisation getter answers the fixture's default organisation, parsed back into a
// record so that the comparison ignores text layout.
TEST(Getters, FreshInstallation) {
  CommandsApp agent;
  for (const std::string name : {"get_last_scan", "get_last_telemetry_status", "get_last_telemetry_payload",
                                 "get_notifications_muted_until", "get_consent"}) {
    // The name is streamed into the failure message so that a failing command can be identified
    // inside the loop.
    EXPECT_EQ(ok_value(agent.call(name)), json(nullptr)) << name;
  }
  EXPECT_EQ(ok_value(agent.call("get_diagnostics_enabled")), json(true));
  EXPECT_EQ(ok_value(agent.call("get_anonymize_username")), json(true));
  auto org = config::from_json_value<config::OrgConfig>(ok_value(agent.call("get_org_config")));
  ASSERT_TRUE(org);
  EXPECT_EQ(*org, AgentFixture::default_org());
}

TEST(Getters, AnswerTheStoredRecords) {
  config::AgentState state;
  // Two entries with different statuses give the stored scan more than one software line to carry
  // through the getter.
  state.last_scan = make_scan({{"a", config::SoftwareStatus::Attention}, {"b", config::SoftwareStatus::Free}});
  state.last_telemetry_status =
      config::TelemetryStatus{Timestamp::from_unix(1777624300), "report", false, "POST /report: 502"};
  state.last_telemetry_payload = json::parse(R"({"verdicts":[{"z":1,"a":2}],"agent_version":"0.1.5"})");
  state.notifications_muted_until = Timestamp::from_unix(1777624200, 120'000'000);
  state.diagnostics_enabled = false;
  state.anonymize_username = false;
  // The fixture seeds its storage with this state before any command runs.
  CommandsApp agent(CommandsOptions{.state = state});

  auto scan = config::from_json_value<config::ScanResult>(ok_value(agent.call("get_last_scan")));
  ASSERT_TRUE(scan);
  // The scan is compared as a parsed record, not as text, so key order and number formatting do
  // not matter here.
  EXPECT_TRUE(*scan == *state.last_scan);
  auto status = config::from_json_value<config::TelemetryStatus>(ok_value(agent.call("get_last_telemetry_status")));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, *state.last_telemetry_status);
  // The stored payload comes back with members sorted by key at every level ("agent_version"
  // before "verdicts", "a" before "z").
  EXPECT_EQ(ok_value(agent.call("get_last_telemetry_payload")).dump(),
            R"({"agent_version":"0.1.5","verdicts":[{"a":2,"z":1}]})");
  EXPECT_EQ(ok_value(agent.call("get_notifications_muted_until")), json("2026-05-01T08:30:00.120+00:00"));
  EXPECT_EQ(ok_value(agent.call("get_diagnostics_enabled")), json(false));
  EXPECT_EQ(ok_value(agent.call("get_anonymize_username")), json(false));
}

// The text a page's call resolves with, as the bridge hands it over.
std::string answer_text(const std::optional<shell::InvokeAnswer>& answer) {
  // A missing or rejected answer becomes a marker holding the rejection text. A failed comparison
  // then shows why the call did not resolve, and it can never equal an expected record text.
  if (!answer || !answer->ok) return "<not resolved: " + rejection(answer) + ">";
  return answer->value.dump();
}

// A page reads a record's keys in the order the record declares them, as the state files hold
// them; only the report body keeps its members sorted.
TEST(Getters, AnswerTheExactCompactTextOfEachRecord) {
  // Non-ASCII text in the name checks that accented letters pass through the getters unescaped.
  config::OrgConfig org;
  org.name = "Công ty Ánh Dương";
  org.itEmail = "it@anhduong.vn";
  org.dpoEmail = "dpo@anhduong.vn";
  org.consentVersion = "2027.01.01";
  org.hardBlockOnDecline = true;
  org.backendUrl = "https://agents.anhduong.vn";
  config::AgentState state;
  config::ScanResult scan;
  scan.scannedAt = Timestamp::from_unix(1'700'000'000, 120'000'000);
  scan.status = config::ScanStatus::Warning;
  scan.totalSoftware = 1;
  scan.attentionCount = 1;
  scan.software = {{"com.vendor.tool", "Tool", "Vendor", "2.0", "2023-11-14", config::SoftwareStatus::Attention}};
  scan.osLicense =
      config::OsLicense{"ok", "Debian 12", std::nullopt, true, false, std::nullopt, std::vector<std::string>{}};
  state.last_scan = scan;
  state.last_telemetry_status =
      config::TelemetryStatus{Timestamp::from_unix(1'700'000'100), "heartbeat", true, "200 OK"};
  state.last_telemetry_payload = json::parse(R"({"verdicts":[{"z":1,"a":2}],"agent_version":"0.1.5"})");
  state.notifications_muted_until = Timestamp::from_unix(1'900'000'000);
  // The backend address from the environment differs from the organisation's backendUrl. The
  // get_backend_url case below therefore expects the environment value, while get_org_config still
  // shows the stored backendUrl.
  CommandsApp agent(CommandsOptions{.org = org, .state = state, .backend_env = "https://env.example"});
  // Consent is written straight to storage, bypassing the commands, so get_consent has to read it
  // from the file.
  ASSERT_TRUE(config::save_consent(agent.app().storage(),
                                   config::ConsentRecord{false, Timestamp::from_unix(1'600'000'000), "1", "vi"}));
  // Device facts depend on the machine running the test, so the expected text is built from the
  // same collector instead of fixed strings.
  const auto facts = inventory::collect_device_info();
  // Dumping a JSON string yields its quoted and escaped form, which is what the expected text
  // needs for arbitrary host and user names.
  auto quoted = [](const std::string& s) { return json(s).dump(); };

  // Each expected text fixes key order and omissions. logoUrl shows as null, while the OS licence
  // omits channel, detail and the null members. Record times end in "Z", but the mute time ends in
  // "+00:00".
  const std::pair<const char*, std::string> cases[] = {
      {"get_org_config",
       R"({"name":"Công ty Ánh Dương","itEmail":"it@anhduong.vn","dpoEmail":"dpo@anhduong.vn","logoUrl":null,)"
       R"("consentVersion":"2027.01.01","hardBlockOnDecline":true,"backendUrl":"https://agents.anhduong.vn"})"},
      {"get_device_info",
       fmt::format(R"({{"hostname":{},"username":{},"os":{},"osVersion":{}}})", quoted(facts.hostname),
                   quoted(facts.username), quoted(facts.os), quoted(facts.os_version))},
      {"get_consent", R"({"consented":false,"consentedAt":"2020-09-13T12:26:40Z","consentVersion":"1","locale":"vi"})"},
      {"get_last_scan",
       R"({"scannedAt":"2023-11-14T22:13:20.120Z","status":"warning","totalSoftware":1,"attentionCount":1,)"
       R"("software":[{"id":"com.vendor.tool","name":"Tool","vendor":"Vendor","version":"2.0",)"
       R"("installDate":"2023-11-14","status":"attention"}],)"
       R"("osLicense":{"status":"ok","edition":"Debian 12","genuine":true,"suspicious":false,"signals":[]}})"},
      {"get_last_telemetry_status", R"({"at":"2023-11-14T22:15:00Z","op":"heartbeat","ok":true,"detail":"200 OK"})"},
      {"get_last_telemetry_payload", R"({"agent_version":"0.1.5","verdicts":[{"a":2,"z":1}]})"},
      {"get_notifications_muted_until", R"("2030-03-17T17:46:40+00:00")"},
      {"get_backend_url", R"("https://env.example")"},
      {"get_diagnostics_enabled", "true"},
  };
  for (const auto& [command, text] : cases) {
    // The command name is streamed so a mismatch names its case.
    EXPECT_EQ(answer_text(agent.call(command)), text) << command;
  }

  // The consent input is given with its keys out of record order. The answer must still follow the
  // record's own order.
  const auto written =
      agent.call("record_consent", json{{"input", {{"locale", "en"}, {"consentVersion", "2"}, {"consented", true}}}});
  const auto stored = config::load_consent(agent.app().storage());
  ASSERT_TRUE(stored);
  // The answer must be exactly the compact text of what was saved, so the page and the file cannot
  // disagree.
  EXPECT_EQ(answer_text(written), config::to_json_compact(*stored));
  // consentedAt is the time of the call, so only the prefix is fixed. It checks that "consented"
  // comes first and that the new value is true.
  EXPECT_EQ(answer_text(written).rfind(R"({"consented":true,"consentedAt":")", 0), 0u) << answer_text(written);
}

TEST(Getters, TheStatusShowsNoSecretTheBackendEchoed) {
  FakeBackend backend;
  // FakeBackend serves locally, and its URL is passed as the environment backend so enrolment goes
  // to it.
  CommandsApp agent(CommandsOptions{.backend_env = backend.url()});
  const std::string key = "ENROL-KEY-4c1e88";
  ScopedEnv env("KV_ENROLMENT_KEY", key.c_str());
  // The scripted 401 body echoes the enrolment key, simulating a server that repeats the secret it
  // refused.
  backend.script(telemetry::kEnrolPath, Reply{401, "invalid enrollment_key " + key});
  // A rejected enrolment makes ensure_enrolled return false, but it still records a telemetry
  // status for the getter.
  ASSERT_FALSE(telemetry::ensure_enrolled(agent.shared(), agent.app()));
  const json status = ok_value(agent.call("get_last_telemetry_status"));
  // Compared without printing: a failure would show the key.
  EXPECT_TRUE(status["detail"] ==
              "enrol rejected: HTTP 401 Unauthorized \xe2\x80\x94 invalid enrollment_key [redacted]");
  // The key must be absent from the whole status, not only from detail.
  EXPECT_EQ(status.dump().find(key), std::string::npos);
}

// A successful reply that echoes a secret in any text the agent keeps: the text is kept with the
// secret redacted, in the files, the log and what the page reads.
TEST(Getters, NoSecretASuccessfulReplyEchoesIsKeptLoggedOrAnswered) {
  // Three distinct secrets: the enrolment key comes from the environment, while the device key and
  // HMAC secret come back in the enrolment reply. Each one is echoed in turn through each field.
  const std::string key = "ENROL-KEY-5e2c91";
  const std::string device_key = "dk-Q7f3a9c2e";
  const std::string hmac_secret = "hs-Z81b44d0aa";
  struct Field {
    const char* what;
    // The enrolment reply's extra members and the heartbeat reply, given the echoed secret.
    std::function<json(const std::string&)> enrol, heartbeat;
    // Where the redacted text must show: a file name, "log" or a command.
    std::vector<std::string> shown_in;
  };
  // Each case places the echoed secret in one reply member and lists where its redacted form must
  // appear. Sources not listed must still hold no secret.
  const Field fields[] = {
      {"enrolment tenant",
       [](const std::string& s) {
         return json{{"tenant_id", "t-" + s}};
       },
       [](const std::string&) { return json::object(); },
       {config::kAgentStateFile, "log"}},
      {"enrolment org name",
       [](const std::string& s) {
         return json{{"org_name", "Org " + s}};
       },
       [](const std::string&) { return json::object(); },
       {config::kOrgConfigFile, "get_org_config"}},
      {"pushed org name",
       [](const std::string&) { return json::object(); },
       [](const std::string& s) {
         return json{{"remote_config", {{"org_name", "Org " + s}}}};
       },
       {config::kOrgConfigFile, "get_org_config", "log"}},
      {"pushed backend address",
       [](const std::string&) { return json::object(); },
       [](const std::string& s) {
         return json{{"remote_config", {{"backend_url", "https://agents.example.vn/" + s}}}};
       },
       {}},  // not adopted at all
  };
  const std::string secrets[] = {key, device_key, hmac_secret};
  const char* sources[] = {
      config::kAgentStateFile,     config::kOrgConfigFile,      "log", "get_org_config", "get_backend_url",
      "get_last_telemetry_status", "get_last_telemetry_payload"};
  for (const auto& field : fields) {
    for (const auto& secret : secrets) {
      // Pointer subtraction gives the secret's position in the array, so the trace names case 0, 1
      // or 2 without exposing the value.
      SCOPED_TRACE(std::string(field.what) + ", secret " + std::to_string(&secret - secrets));
      FakeBackend backend;
      CommandsApp agent(CommandsOptions{.backend_env = backend.url()});
      ScopedEnv env("KV_ENROLMENT_KEY", key.c_str());
      json enrol = {{"device_key", device_key}, {"hmac_secret", hmac_secret}, {"tenant_id", "tenant-1"}};
      // update overwrites or adds the case's member, for example replacing tenant_id with one that
      // carries the secret.
      enrol.update(field.enrol(secret));
      backend.script(telemetry::kEnrolPath, Reply{200, enrol.dump()});
      backend.script(telemetry::kHeartbeatPath, Reply{200, field.heartbeat(secret).dump()});
      // One tick must enrol first, using the scripted enrolment reply, and then send exactly one
      // heartbeat, as the next line asserts.
      telemetry::heartbeat_tick(agent.app());
      ASSERT_EQ(backend.count(telemetry::kHeartbeatPath), 1u);

      std::map<std::string, std::string> seen;
      // Each source name selects how it is read. "log" reads the agent log, names starting with
      // "get_" are called as commands, and anything else is read as a state file, with a missing
      // file counting as empty.
      for (const std::string source : sources) {
        if (source == "log")
          seen[source] = agent.log_text();
        else if (source.rfind("get_", 0) == 0)
          seen[source] = ok_value(agent.call(source)).dump();
        else
          seen[source] = agent.read_file(source).value_or("");
      }
      for (const auto& [source, text] : seen) {
        // Positions only: a failure must not print the secret.
        for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << "a secret in " << source;
      }
      // Redacted text is required only where the case lists it, so a member that is dropped
      // entirely also passes for unlisted sources.
      for (const auto& source : field.shown_in)
        EXPECT_NE(seen[source].find("[redacted]"), std::string::npos) << "no redacted text in " << source;
    }
  }
}

TEST(Getters, MutedUntilIsAnsweredAlsoWhenItHasPassed) {
  config::AgentState state;
  // Unix time 0 is long past, yet the getter still answers it rather than treating an expired mute
  // as none.
  state.notifications_muted_until = Timestamp::from_unix(0);
  CommandsApp agent(CommandsOptions{.state = state});
  EXPECT_EQ(ok_value(agent.call("get_notifications_muted_until")), json("1970-01-01T00:00:00+00:00"));
  EXPECT_EQ(ok_value(agent.call("unmute_notifications")), json(nullptr));
  EXPECT_EQ(ok_value(agent.call("get_notifications_muted_until")), json(nullptr));
  EXPECT_FALSE(config::load_agent_state(agent.app().storage()).notifications_muted_until);
}

TEST(Getters, DeviceInfoIsTheRawFactsEvenWhenTheNameIsAnonymised) {
  CommandsApp agent;  // anonymize_username is on by default
  const auto facts = inventory::collect_device_info();
  const json info = ok_value(agent.call("get_device_info"));
  // The username stays raw here even though anonymisation is on. The flag governs other output,
  // not this getter.
  EXPECT_EQ(info, (json{{"hostname", facts.hostname},
                        {"username", facts.username},
                        {"os", facts.os},
                        {"osVersion", facts.os_version}}));
}

TEST(Getters, SecretsNeverReachAnAnswer) {
  config::AgentState state;
  // Both credentials contain "SECRET" so one substring search covers them in every answer and in
  // the file.
  state.enrolment = config::EnrolmentState{"dk-SECRET-device", "hs-SECRET-hmac", "tenant-1", Timestamp::from_unix(5)};
  state.last_scan = make_scan({});
  CommandsApp agent(CommandsOptions{.state = state});
  ASSERT_TRUE(ok_value(agent.call("set_diagnostics_enabled", json{{"enabled", true}})).is_null());
  for (const std::string name : {"get_org_config", "get_backend_url", "get_device_info", "get_consent", "get_last_scan",
                                 "get_diagnostics_enabled", "get_anonymize_username", "get_last_telemetry_status",
                                 "get_last_telemetry_payload", "get_notifications_muted_until"}) {
    const std::string text = ok_value(agent.call(name)).dump();
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << name << ": " << text;
  }
  EXPECT_EQ(agent.read_file(config::kAgentStateFile).value_or("").find("SECRET"), std::string::npos);
}

// One setter/getter pair and the state field it controls, so both boolean flags run through the
// same test body.
struct FlagCase {
  const char* setter;
  const char* getter;
  // A pointer to member lets the test read the matching flag from a freshly loaded AgentState.
  bool config::AgentState::*field;
};

TEST(Setters, ChangeSaveAndAnswerNull) {
  for (const FlagCase c :
       {FlagCase{"set_diagnostics_enabled", "get_diagnostics_enabled", &config::AgentState::diagnostics_enabled},
        FlagCase{"set_anonymize_username", "get_anonymize_username", &config::AgentState::anonymize_username}}) {
    SCOPED_TRACE(c.setter);
    CommandsApp agent;
    // Starting from the default true, false, true, false changes the value at every step. Every
    // save therefore has to persist a new value, and a stale file would be caught.
    for (bool value : {false, true, false}) {
      EXPECT_EQ(ok_value(agent.call(c.setter, json{{"enabled", value}})), json(nullptr));
      EXPECT_EQ(ok_value(agent.call(c.getter)), json(value));
      EXPECT_EQ(config::load_agent_state(agent.app().storage()).*c.field, value);
    }
  }
}

TEST(Setters, AFailedSaveIsAnsweredAndTheNewValueStaysInMemory) {
  for (const FlagCase c :
       {FlagCase{"set_diagnostics_enabled", "get_diagnostics_enabled", &config::AgentState::diagnostics_enabled},
        FlagCase{"set_anonymize_username", "get_anonymize_username", &config::AgentState::anonymize_username}}) {
    SCOPED_TRACE(c.setter);
    CommandsApp agent;
    // The first successful set creates the state file, so there is a known text to compare against
    // after the failed save.
    ASSERT_TRUE(ok_value(agent.call(c.setter, json{{"enabled", true}})).is_null());
    const std::string before = *agent.read_file(config::kAgentStateFile);
    const fs::path tmp = block_writes_of(agent, config::kAgentStateFile);
    // The rejection is "write " followed by the blocked temporary path, and it is passed through
    // to the page unchanged.
    EXPECT_EQ(rejection(agent.call(c.setter, json{{"enabled", false}})), "write " + tmp.string());
    // The in-memory value has already changed to false even though saving failed.
    EXPECT_EQ(ok_value(agent.call(c.getter)), json(false));
    // The blocked temporary write leaves the existing state file untouched.
    EXPECT_EQ(agent.read_file(config::kAgentStateFile), before);
  }
  CommandsApp agent(CommandsOptions{.state = config::AgentState{.notifications_muted_until = Timestamp::from_unix(9)}});
  const fs::path tmp = block_writes_of(agent, config::kAgentStateFile);
  EXPECT_EQ(rejection(agent.call("unmute_notifications")), "write " + tmp.string());
  EXPECT_EQ(ok_value(agent.call("get_notifications_muted_until")), json(nullptr));
}

// One set_backend_url case. When refused is set, stored is the value that must remain and answer
// is the expected rejection text.
struct UrlCase {
  std::string sent;
  std::optional<std::string> stored;  // backendUrl afterwards
  std::string answer;                 // the answer, or the rejection when `refused`
  bool refused = false;
};

TEST(BackendUrl, TrimsChecksSavesAndAnswersTheEffectiveAddress) {
  const std::string old = "https://old.example";
  const std::string refusal = "URL phải bắt đầu bằng https://";
  // An address that begins well is refused with what is wrong with it.
  const std::string spaces = "URL không được chứa khoảng trắng hoặc ký tự điều khiển";
  const std::string user_info = "URL không được chứa tên người dùng hoặc mật khẩu";
  const std::string host = "Tên máy chủ trong URL không hợp lệ";
  const std::string port = "Cổng trong URL không hợp lệ";
  const std::string too_long = "URL quá dài";
  const std::string malformed = "URL không hợp lệ";
  const std::vector<UrlCase> cases = {
      {"  https://agents.example.vn//  ", "https://agents.example.vn", "https://agents.example.vn"},
      {"https://agents.example.vn/api/", "https://agents.example.vn/api", "https://agents.example.vn/api"},
      // No-break space, em space, ideographic space and a line separator are white space too.
      {"\u00a0\u2003https://b.example/\u3000\u2028", "https://b.example", "https://b.example"},
      {"https://", old, refusal, true},
      {"https:///", old, refusal, true},
      {"http://agents.example.vn", old, refusal, true},
      {"HTTPS://AGENTS.EXAMPLE.VN", old, refusal, true},
      {"Https://agents.example.vn", old, refusal, true},
      {"ftp://x", old, refusal, true},
      {"http://user:pw@0177.0.0.1", old, refusal, true},
      {"https://agents.example.vn\r\nX-Injected: 1", old, spaces, true},
      {"https://agents.example.vn" + std::string(1, '\0') + ".evil", old, spaces, true},
      {"https://agents.example.vn/\tx", old, spaces, true},
      {"https://agents .example.vn", old, spaces, true},
      {"https://user:pw@agents.example.vn", old, user_info, true},
      {"https://user@agents.example.vn/api", old, user_info, true},
      {"https://" + std::string(1u << 20, 'a'), old, too_long, true},
      {"https://" + std::string(251, 'a') + ".vn", old, host, true},
      {"https://:8443/api", old, host, true},
      {"https:///api", old, host, true},
      {"https://good.example%2eevil.example", old, host, true},
      {"https://local%68ost:1", old, host, true},
      {"https://good.example\xe3\x80\x82"
       "evil.example",
       old, host, true},
      {"https://agents_x.example", old, host, true},
      // Hosts a resolver reads as 127.0.0.1 or 0.0.0.0.
      {"https://0177.0.0.1", old, host, true},
      {"https://2130706433/api", old, host, true},
      {"https://0x7f.1:8443", old, host, true},
      {"https://127.1", old, host, true},
      {"https://0", old, host, true},
      {"https://agents.example.vn:99999", old, port, true},
      {"https://agents.example.vn:https", old, port, true},
      {"https://agents.example.vn/%zz", old, malformed, true},
      {"https://10.0.0.1:8443/api", "https://10.0.0.1:8443/api", "https://10.0.0.1:8443/api"},
      {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"https://agents.example.vn:8443/api", "https://agents.example.vn:8443/api",
       "https://agents.example.vn:8443/api"},
      {" \t\n ", std::nullopt, build::kDefaultBackend},
      {"", std::nullopt, build::kDefaultBackend},
      {"///", std::nullopt, build::kDefaultBackend},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    auto org = AgentFixture::default_org();
    org.backendUrl = old;
    CommandsApp agent(CommandsOptions{.org = org});
    auto answer = agent.call("set_backend_url", json{{"url", c.sent}});
    if (c.refused) {
      EXPECT_EQ(rejection(answer), c.answer);
      // A refused address never creates the organisation file.
      EXPECT_FALSE(fs::exists(agent.file(config::kOrgConfigFile)));
    } else {
      EXPECT_EQ(ok_value(answer), json(c.answer));
      EXPECT_EQ(config::load_org_config(agent.app().storage()).backendUrl, c.stored);
    }
    // In memory the address matches what is stored, or the old one after a refusal.
    // get_backend_url answers it, or the default when it is cleared.
    EXPECT_EQ(agent.shared().org->snapshot().backendUrl, c.stored);
    EXPECT_EQ(ok_value(agent.call("get_backend_url")), json(c.stored ? *c.stored : build::kDefaultBackend));
  }
}

TEST(BackendUrl, TheEnvironmentAddressWinsTheAnswerButTheNewOneIsStored) {
  // The environment value is trimmed of spaces and its trailing slash, and it is answered even
  // though it uses http.
  CommandsApp agent(CommandsOptions{.backend_env = std::string(" http://127.0.0.1:9/ ")});
  EXPECT_EQ(ok_value(agent.call("get_backend_url")), json("http://127.0.0.1:9"));
  // The answer stays the environment address while the new address is trimmed, stored and kept in
  // memory.
  EXPECT_EQ(ok_value(agent.call("set_backend_url", json{{"url", "https://new.example/"}})), json("http://127.0.0.1:9"));
  EXPECT_EQ(agent.shared().org->snapshot().backendUrl, "https://new.example");
  EXPECT_EQ(config::load_org_config(agent.app().storage()).backendUrl, "https://new.example");
  // A blank URL clears the stored address, but the environment value is still the answer.
  EXPECT_EQ(ok_value(agent.call("set_backend_url", json{{"url", " "}})), json("http://127.0.0.1:9"));
  EXPECT_EQ(agent.shared().org->snapshot().backendUrl, std::nullopt);
}

TEST(BackendUrl, AFailedSaveIsAnsweredAndTheAddressStaysInMemory) {
  CommandsApp agent;
  // Blocking the temporary write of the organisation file makes the save fail before the file
  // exists.
  const fs::path tmp = block_writes_of(agent, config::kOrgConfigFile);
  EXPECT_EQ(rejection(agent.call("set_backend_url", json{{"url", "https://kept.example"}})), "write " + tmp.string());
  // The address is kept in memory and answered despite the failed save, and no file is left
  // behind.
  EXPECT_EQ(agent.shared().org->snapshot().backendUrl, "https://kept.example");
  EXPECT_EQ(ok_value(agent.call("get_backend_url")), json("https://kept.example"));
  EXPECT_FALSE(fs::exists(agent.file(config::kOrgConfigFile)));
}

TEST(Consent, GetConsentReadsTheFileAfresh) {
  CommandsApp agent;
  EXPECT_EQ(ok_value(agent.call("get_consent")), json(nullptr));
  // Declining consent writes a record whose locale comes from the argument.
  ASSERT_TRUE(ok_value(agent.call("decline_consent", json{{"locale", "en"}})).is_null());
  auto record = config::from_json_value<config::ConsentRecord>(ok_value(agent.call("get_consent")));
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->consented);
  EXPECT_EQ(record->locale, "en");
  // Not a valid record any more: null again, and no error.
  std::ofstream(agent.file(config::kConsentFile)) << "{\"consented\": tru";
  EXPECT_EQ(ok_value(agent.call("get_consent")), json(nullptr));
}

}  // namespace
}  // namespace korvane::testing
