// The dispatcher as a page meets it: which handler each name reaches, how arguments are read, and
// the shared-state error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/fixture.hpp"
#include "config/json.hpp"
#include "config/state.hpp"
#include "inventory/os_license.hpp"
#include "shell/bridge.hpp"
#include "support/loopback.hpp"

namespace korvane::testing {
namespace {

using config::Timestamp;
using nlohmann::json;
namespace bridge_error = shell::bridge_error;

// Keeps any backend traffic of a started agent on a local port where nothing listens; one port
// for the whole run, so that the address a check expects is the one the device was given.
const std::string& nowhere() {
  // Built once, on the first call, as a function-local static, so each device made by lived_in and
  // the expectation read back in reaches hold the very same string.
  static const std::string url = "http://127.0.0.1:" + std::to_string(closed_port());
  return url;
}

// A device where every command has something of its own to show: each record and flag holds a
// value that no other command answers, and the two flags differ.
CommandsOptions lived_in() {
  CommandsOptions o;
  // Differs from backend_env, so the get_backend_url and set_backend_url checks, which expect the
  // environment's URL, cannot pass by answering this stored value instead.
  o.org.backendUrl = "https://stored.example";
  config::ScanResult scan;
  // run_scan's check needs the fresh scan's scannedAt to be later than this fixed time, which
  // proves a new scan replaced the stored one.
  scan.scannedAt = Timestamp::from_unix(1'700'000'000);
  scan.status = config::ScanStatus::Warning;
  // The counts of one match the single entry in software below.
  scan.totalSoftware = 1;
  scan.attentionCount = 1;
  scan.software = {{"com.vendor.tool", "Tool", "Vendor", "2.0", "2023-11-14", config::SoftwareStatus::Attention}};
  o.state.last_scan = scan;
  // get_last_telemetry_payload must answer this object verbatim, compared as JSON.
  o.state.last_telemetry_payload = json{{"agent_version", "0.1.0"}, {"tally", {{"total", 1}}}};
  o.state.last_telemetry_status =
      config::TelemetryStatus{Timestamp::from_unix(1'700'000'100), "heartbeat", true, "200 OK"};
  // get_notifications_muted_until answers this as format_timestamp_offset text;
  // unmute_notifications must clear it, and mute_notifications must replace it with a time about
  // three hours from now.
  o.state.notifications_muted_until = Timestamp::from_unix(1'900'000'000);
  o.state.diagnostics_enabled = false;  // also keeps run_scan from starting a report
  // Opposite to diagnostics_enabled, so each setter's check can show that the other flag kept its
  // value on disk.
  o.state.anonymize_username = true;
  // Read back in reaches as env_url, the value both backend URL commands are expected to answer.
  o.backend_env = nowhere();
  return o;
}

// Saved to storage before each call in EachNameReachesItsOwnHandler: get_consent must answer it,
// and the consent-writing commands must replace it with their own locale or version.
const config::ConsentRecord kStoredConsent{true, Timestamp::from_unix(1'600'000'000), "1", "en"};

using Answer = std::optional<shell::InvokeAnswer>;

// One command name, a call that only its own handler answers this way, and what shows that.
struct Reach {
  // Compared against the not-found text and used in SCOPED_TRACE, so it must be the exact command
  // name.
  std::string name;
  // Sent as the call's JSON body; an empty object for commands that take no argument.
  json args;
  // Runs after the answer arrives and gets the device too, so it can inspect disk, shared state,
  // captured logs and the headless backend's record.
  std::function<void(const CommandsApp& agent, const Answer& answer)> check;
};

template <typename T>
T record_of(const Answer& answer) {
  // ok_value already fails the test on a missing or rejected answer; a value that does not parse
  // as T adds a non-fatal failure with the error chain, and a default T is returned so the
  // caller's comparison fails too instead of aborting the loop.
  auto record = config::from_json_value<T>(ok_value(answer));
  if (!record) ADD_FAILURE() << record.error().chain();
  return record ? *record : T{};
}

std::optional<config::ConsentRecord> consent_on_disk(const CommandsApp& agent) {
  // Reads what the command persisted in the app's storage rather than what it answered.
  return config::load_consent(agent.app().storage());
}

void expect_null_answer(const Answer& answer) {
  // Commands that only act resolve with JSON null; ok_value turns a rejection into a failure
  // first.
  EXPECT_EQ(ok_value(answer), json(nullptr));
}

std::vector<Reach> reaches() {
  // lived_in uses only fixed values and the one static URL, so the values captured here equal
  // those on every device the tests build later.
  const CommandsOptions before = lived_in();
  const config::AgentState state = before.state;
  // lived_in always sets backend_env, so this dereference holds.
  const std::string env_url = *before.backend_env;
  return {
      {"get_org_config", json::object(),
       [org = before.org](const CommandsApp&, const Answer& a) { EXPECT_EQ(record_of<config::OrgConfig>(a), org); }},
      {"get_backend_url", json::object(),
       [=](const CommandsApp& agent, const Answer& a) {
         // A getter must answer the environment's URL and must not write an org config file.
         EXPECT_EQ(ok_value(a), json(env_url));
         EXPECT_FALSE(std::filesystem::exists(agent.file(config::kOrgConfigFile)));
       }},
      {"set_backend_url",
       {{"url", "https://new.example/"}},
       [=](const CommandsApp& agent, const Answer& a) {
         EXPECT_EQ(ok_value(a), json(env_url));
         EXPECT_EQ(agent.shared().org->snapshot().backendUrl, "https://new.example");
         EXPECT_EQ(config::load_org_config(agent.app().storage()).backendUrl, "https://new.example");
       }},
      {"get_device_info", json::object(),
       [](const CommandsApp&, const Answer& a) {
         // Collected again on the same machine; the answer renames os_version to osVersion and
         // keeps the other keys.
         const auto facts = inventory::collect_device_info();
         EXPECT_EQ(ok_value(a), (json{{"hostname", facts.hostname},
                                      {"username", facts.username},
                                      {"os", facts.os},
                                      {"osVersion", facts.os_version}}));
       }},
      {"get_consent", json::object(),
       [](const CommandsApp&, const Answer& a) { EXPECT_EQ(record_of<config::ConsentRecord>(a), kStoredConsent); }},
      {"get_last_scan", json::object(),
       [=](const CommandsApp&, const Answer& a) { EXPECT_EQ(record_of<config::ScanResult>(a), *state.last_scan); }},
      {"get_diagnostics_enabled", json::object(),
       [](const CommandsApp&, const Answer& a) { EXPECT_EQ(ok_value(a), json(false)); }},
      {"set_diagnostics_enabled",
       {{"enabled", true}},
       [](const CommandsApp& agent, const Answer& a) {
         // The answer is null, and on disk diagnostics turns on while anonymize_username keeps
         // lived_in's true.
         expect_null_answer(a);
         const auto saved = config::load_agent_state(agent.app().storage());
         EXPECT_TRUE(saved.diagnostics_enabled);
         EXPECT_TRUE(saved.anonymize_username);
       }},
      {"get_anonymize_username", json::object(),
       [](const CommandsApp&, const Answer& a) { EXPECT_EQ(ok_value(a), json(true)); }},
      {"set_anonymize_username",
       {{"enabled", false}},
       [](const CommandsApp& agent, const Answer& a) {
         // Mirror of the diagnostics case: anonymize turns off while diagnostics keeps lived_in's
         // false.
         expect_null_answer(a);
         const auto saved = config::load_agent_state(agent.app().storage());
         EXPECT_FALSE(saved.anonymize_username);
         EXPECT_FALSE(saved.diagnostics_enabled);
       }},
      {"get_last_telemetry_status", json::object(),
       [=](const CommandsApp&, const Answer& a) {
         EXPECT_EQ(record_of<config::TelemetryStatus>(a), *state.last_telemetry_status);
       }},
      {"get_last_telemetry_payload", json::object(),
       [=](const CommandsApp&, const Answer& a) { EXPECT_EQ(ok_value(a), *state.last_telemetry_payload); }},
      {"get_notifications_muted_until", json::object(),
       [=](const CommandsApp&, const Answer& a) {
         // The answer is the formatted text, not a record, so the expectation formats the same
         // stored time.
         EXPECT_EQ(ok_value(a), json(config::format_timestamp_offset(*state.notifications_muted_until)));
       }},
      {"unmute_notifications", json::object(),
       [](const CommandsApp& agent, const Answer& a) {
         expect_null_answer(a);
         // After unmuting, the stored optional is empty rather than set to some earlier time.
         EXPECT_FALSE(config::load_agent_state(agent.app().storage()).notifications_muted_until);
       }},
      {"mute_notifications",
       {{"durationHours", 3}},
       [](const CommandsApp& agent, const Answer& a) {
         expect_null_answer(a);
         const auto until = config::load_agent_state(agent.app().storage()).notifications_muted_until;
         ASSERT_TRUE(until);
         // The mute was set before this Timestamp::now, so it is at most three hours from now; the
         // lower bound allows up to an hour of elapsed time, e.g. set at now minus five seconds
         // gives now plus 2h59m55s, inside the window.
         EXPECT_LE(*until, Timestamp::now().add_hours(3));
         EXPECT_GT(*until, Timestamp::now().add_hours(2));
       }},
      {"record_consent",
       {{"input", {{"consented", false}, {"consentVersion", "9"}, {"locale", "de"}}}},
       [](const CommandsApp& agent, const Answer& a) {
         // consentVersion "9" differs from the stored "1", and the record on disk equals the
         // answered one, so the command both replaced and returned it.
         const auto answered = record_of<config::ConsentRecord>(a);
         EXPECT_EQ(answered.consentVersion, "9");
         EXPECT_EQ(consent_on_disk(agent), answered);
       }},
      {"open_contact_it_mail", json::object(),
       [](const CommandsApp& agent, const Answer& a) {
         expect_null_answer(a);
         const auto urls = agent.headless().opened_urls();
         // Exactly one URL is opened; rfind at position 0 is a prefix test, so only the scheme,
         // the org's itEmail and the subject key are checked, not the subject text.
         ASSERT_EQ(urls.size(), 1u);
         EXPECT_EQ(urls[0].rfind("mailto:it@acme.example?subject=", 0), 0u) << urls[0];
       }},
      {"run_scan", json::object(),
       [=](const CommandsApp& agent, const Answer& a) {
         const auto answered = record_of<config::ScanResult>(a);
         // A later scannedAt than lived_in's scan shows a new scan ran, and the shared state in
         // memory holds exactly the answered result.
         EXPECT_GT(answered.scannedAt, state.last_scan->scannedAt);
         EXPECT_EQ(agent.shared().state->snapshot().last_scan, answered);
       }},
      {"report_issue",
       {{"message", "the printer is on fire"}},
       [](const CommandsApp& agent, const Answer& a) {
         expect_null_answer(a);
         // Exactly one info line on the telemetry target carries this text, matched in full.
         EXPECT_EQ(
             agent.telemetry_notices("issue report: the printer is on fire — no remote endpoint configured, skipping"),
             1u);
       }},
      {"decline_consent",
       {{"locale", "fr"}},
       [](const CommandsApp& agent, const Answer& a) {
         expect_null_answer(a);
         const auto record = consent_on_disk(agent);
         ASSERT_TRUE(record);
         EXPECT_FALSE(record->consented);
         EXPECT_EQ(record->locale, "fr");
         // Declining persists a record with consented false and the call's locale, and logs one
         // telemetry notice naming that locale.
         EXPECT_EQ(agent.telemetry_notices("consent declined (locale=fr) — no remote endpoint configured, skipping"),
                   1u);
       }},
      {"accept_consent_and_start_agent",
       {{"locale", "it"}},
       [](const CommandsApp& agent, const Answer& a) {
         expect_null_answer(a);
         const auto record = consent_on_disk(agent);
         ASSERT_TRUE(record);
         EXPECT_TRUE(record->consented);
         EXPECT_EQ(record->locale, "it");
         // Besides persisting consent, the command must have asked the headless backend to show
         // the main window.
         const auto calls = agent.headless().calls();
         EXPECT_NE(std::find(calls.begin(), calls.end(), "show_window main"), calls.end());
       }},
  };
}

// Every check runs against one reach at a time; SCOPED_TRACE names the command in any failure.
TEST(Dispatch, EachNameReachesItsOwnHandler) {
  // A fresh device per call, so that what one command changed cannot answer for another.
  for (const auto& reach : reaches()) {
    SCOPED_TRACE(reach.name);
    CommandsApp agent(lived_in());
    // A consent record exists before the call, so get_consent has one to answer and the consent
    // commands must overwrite it.
    ASSERT_TRUE(config::save_consent(agent.app().storage(), kStoredConsent));
    const auto answer = agent.call(reach.name, reach.args);
    // A missing answer means nothing replied within call's timeout, and the check would have
    // nothing to read.
    ASSERT_TRUE(answer);
    reach.check(agent, answer);
  }
}

TEST(Dispatch, EveryCommandNameIsAnswered) {
  // Called with no arguments, from a window that is not the consent window: each answers (a
  // result or its own error), none is the framework's not-found.
  CommandsApp agent;
  for (const auto& reach : reaches()) {
    // The default body is an empty object, so commands that need an argument answer with their own
    // missing-key rejection, which still counts as reaching the handler.
    auto answer = agent.call(reach.name);
    ASSERT_TRUE(answer) << reach.name;
    // Only the framework's not-found text for this exact name counts as unanswered.
    EXPECT_NE(answer->value, json(bridge_error::not_found(reach.name))) << reach.name;
  }
}

TEST(Dispatch, NamesMatchExactly) {
  CommandsApp agent;
  using namespace std::string_literals;
  // Near-misses by case, surrounding spaces, prefix, suffix, a trailing newline and the empty
  // name; the "s" literal keeps the embedded NUL, so "report_issue\0x" is fourteen characters and
  // must not match report_issue.
  for (const std::string name : {"Get_org_config"s, "GET_ORG_CONFIG"s, "get_org_config "s, " get_org_config"s,
                                 "get_org"s, "get_org_config_"s, "run_sca"s, "run_scan\n"s, "report_issue\0x"s, ""s}) {
    auto answer = agent.call(name);
    ASSERT_TRUE(answer) << name;
    EXPECT_FALSE(answer->ok) << name;
    EXPECT_EQ(answer->value, json(bridge_error::not_found(name))) << name;
  }
  // None of the unmatched names wrote anything to the data directory.
  EXPECT_TRUE(std::filesystem::is_empty(agent.data_dir()));
}

TEST(Dispatch, ExtraMembersAreIgnored) {
  CommandsApp agent;
  // get_org_config takes no argument, so both members are ignored rather than refused.
  auto org = agent.call("get_org_config", json{{"unused", 1}, {"url", "https://x.example"}});
  ASSERT_TRUE(org && org->ok);
  // The default org's IT address, the same one open_contact_it_mail's check expects as the mailto
  // target.
  EXPECT_EQ(org->value["itEmail"], "it@acme.example");
  // Only the exact key "enabled" is read; the near-miss "enabledd" and the null member do not
  // override or reject it.
  auto set = agent.call("set_diagnostics_enabled", json{{"enabled", false}, {"enabledd", true}, {"x", nullptr}});
  ASSERT_TRUE(set && set->ok);
  EXPECT_EQ(set->value, json(nullptr));
  EXPECT_FALSE(agent.shared().state->snapshot().diagnostics_enabled);
}

struct ArgCase {
  std::string command;
  std::string key;
  shell::InvokeBody body;
  std::string expected;  // the whole rejection text
};

// Builds the invalid-type rejection with detail "invalid type: <found>, expected <expected>", e.g.
// found "integer 5", expected "a string" gives "invalid type: integer 5, expected a string" for
// set_backend_url's url.
std::string wrong_type(const std::string& command, const std::string& key, const std::string& found,
                       const std::string& expected) {
  return bridge_error::invalid_type(command, key, "invalid type: " + found + ", expected " + expected);
}

TEST(Arguments, WrongMissingNullAndRawBodiesAreRefusedBeforeAnythingRuns) {
  // The bytes of an empty JSON object, but sent as a raw body: commands that read an argument
  // refuse it with raw_body instead of parsing it.
  const std::vector<uint8_t> raw = {'{', '}'};
  // Null is a wrong type, not a missing key, and key names are case-sensitive ("Enabled" is
  // missing); 24.0 and 2.4e1 both report "floating point 24.0"; 9223372036854775808 is one past
  // the largest signed 64-bit value, so it is refused as an integer of the wrong range.
  const std::vector<ArgCase> cases = {
      {"set_diagnostics_enabled", "enabled", json{{"enabled", "false"}},
       wrong_type("set_diagnostics_enabled", "enabled", "string \"false\"", "a boolean")},
      {"set_diagnostics_enabled", "enabled", json{{"enabled", 0}},
       wrong_type("set_diagnostics_enabled", "enabled", "integer 0", "a boolean")},
      {"set_diagnostics_enabled", "enabled", json{{"enabled", 1}},
       wrong_type("set_diagnostics_enabled", "enabled", "integer 1", "a boolean")},
      {"set_diagnostics_enabled", "enabled", json{{"enabled", nullptr}},
       wrong_type("set_diagnostics_enabled", "enabled", "null", "a boolean")},
      {"set_diagnostics_enabled", "enabled", json::object(),
       bridge_error::missing_key("set_diagnostics_enabled", "enabled")},
      {"set_diagnostics_enabled", "enabled", json{{"Enabled", true}},
       bridge_error::missing_key("set_diagnostics_enabled", "enabled")},
      {"set_diagnostics_enabled", "enabled", raw, bridge_error::raw_body("set_diagnostics_enabled", "enabled")},
      {"set_anonymize_username", "enabled", json{{"enabled", "true"}},
       wrong_type("set_anonymize_username", "enabled", "string \"true\"", "a boolean")},
      {"set_anonymize_username", "enabled", raw, bridge_error::raw_body("set_anonymize_username", "enabled")},
      {"set_backend_url", "url", json{{"url", 5}}, wrong_type("set_backend_url", "url", "integer 5", "a string")},
      {"set_backend_url", "url", json{{"url", nullptr}}, wrong_type("set_backend_url", "url", "null", "a string")},
      {"set_backend_url", "url", json{{"url", json::array({"https://a.example"})}},
       wrong_type("set_backend_url", "url", "array", "a string")},
      {"set_backend_url", "url", raw, bridge_error::raw_body("set_backend_url", "url")},
      {"mute_notifications", "durationHours", json{{"durationHours", 24.0}},
       wrong_type("mute_notifications", "durationHours", "floating point 24.0", "a signed 64-bit integer")},
      {"mute_notifications", "durationHours", json{{"durationHours", 2.4e1}},
       wrong_type("mute_notifications", "durationHours", "floating point 24.0", "a signed 64-bit integer")},
      {"mute_notifications", "durationHours", json{{"durationHours", "24"}},
       wrong_type("mute_notifications", "durationHours", "string \"24\"", "a signed 64-bit integer")},
      {"mute_notifications", "durationHours", json{{"durationHours", nullptr}},
       wrong_type("mute_notifications", "durationHours", "null", "a signed 64-bit integer")},
      {"mute_notifications", "durationHours", json{{"durationHours", true}},
       wrong_type("mute_notifications", "durationHours", "boolean true", "a signed 64-bit integer")},
      {"mute_notifications", "durationHours", json{{"durationHours", 9223372036854775808ULL}},
       wrong_type("mute_notifications", "durationHours", "integer 9223372036854775808", "a signed 64-bit integer")},
      {"mute_notifications", "durationHours", json::object(),
       bridge_error::missing_key("mute_notifications", "durationHours")},
      {"mute_notifications", "durationHours", raw, bridge_error::raw_body("mute_notifications", "durationHours")},
      {"report_issue", "message", json{{"message", 1}}, wrong_type("report_issue", "message", "integer 1", "a string")},
      {"report_issue", "message", json{{"message", nullptr}},
       wrong_type("report_issue", "message", "null", "a string")},
      {"report_issue", "message", json::object(), bridge_error::missing_key("report_issue", "message")},
      {"report_issue", "message", raw, bridge_error::raw_body("report_issue", "message")},
      {"open_contact_it_mail", "message", json{{"message", false}},
       wrong_type("open_contact_it_mail", "message", "boolean false", "a string")},
      {"open_contact_it_mail", "message", raw, bridge_error::raw_body("open_contact_it_mail", "message")},
      {"decline_consent", "locale", json{{"locale", json::array({"vi"})}},
       wrong_type("decline_consent", "locale", "array", "a string")},
      {"decline_consent", "locale", json::object(), bridge_error::missing_key("decline_consent", "locale")},
      {"decline_consent", "locale", raw, bridge_error::raw_body("decline_consent", "locale")},
      {"accept_consent_and_start_agent", "locale", json{{"locale", json::object()}},
       wrong_type("accept_consent_and_start_agent", "locale", "object", "a string")},
      {"accept_consent_and_start_agent", "locale", raw,
       bridge_error::raw_body("accept_consent_and_start_agent", "locale")},
      {"record_consent", "input", json{{"input", {{"consented", true}, {"consentVersion", "1"}}}},
       bridge_error::invalid_type("record_consent", "input", "missing field `locale`")},
      {"record_consent", "input", json{{"input", {{"consented", "yes"}, {"consentVersion", "1"}, {"locale", "vi"}}}},
       bridge_error::invalid_type("record_consent", "input", "invalid type: string \"yes\", expected a boolean")},
      {"record_consent", "input", json::object(), bridge_error::missing_key("record_consent", "input")},
      {"record_consent", "input", raw, bridge_error::raw_body("record_consent", "input")},
  };
  // One device for every case, since a refusal must leave nothing behind for the next case to trip
  // over.
  CommandsApp agent;
  const auto before = agent.shared().state->snapshot();
  const auto org_before = agent.shared().org->snapshot();
  for (const auto& c : cases) {
    auto answer = agent.call(c.command, c.body);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_FALSE(answer->ok) << c.command << " " << c.expected;
    EXPECT_EQ(answer->value, json(c.expected)) << c.command;
  }
  // After all the refusals, shared state and org are unchanged, nothing is on disk, no URL was
  // opened and not one log line was written.
  EXPECT_TRUE(agent.shared().state->snapshot() == before);
  EXPECT_EQ(agent.shared().org->snapshot(), org_before);
  EXPECT_TRUE(std::filesystem::is_empty(agent.data_dir()));
  EXPECT_TRUE(agent.headless().opened_urls().empty());
  EXPECT_EQ(agent.log_text(), "");
}

TEST(Arguments, RecordInputTakesTheRecordReadersForms) {
  CommandsApp agent;
  // The array form in field order, and unknown members skipped.
  auto from_array = agent.call("record_consent", json{{"input", json::array({true, "7", "en"})}});
  // The array is read in field order as consented, consentVersion, locale, so "7" lands in
  // consentVersion.
  ASSERT_TRUE(from_array && from_array->ok) << from_array->value.dump();
  EXPECT_EQ(from_array->value["consentVersion"], "7");
  auto with_extra = agent.call(
      "record_consent", json{{"input", {{"consented", false}, {"consentVersion", "8"}, {"locale", "vi"}, {"x", 1}}}});
  ASSERT_TRUE(with_extra && with_extra->ok);
  EXPECT_EQ(with_extra->value["consented"], false);
  // A record given null is the reader's own refusal, still naming the argument.
  auto null_input = agent.call("record_consent", json{{"input", nullptr}});
  ASSERT_TRUE(null_input);
  EXPECT_FALSE(null_input->ok);
  // Only the prefix, the invalid_type text with an empty detail, is compared, so the reader's own
  // wording after it is not fixed by this test.
  EXPECT_EQ(null_input->value.get<std::string>().rfind(bridge_error::invalid_type("record_consent", "input", ""), 0),
            0u)
      << null_input->value;
}

TEST(SharedState, CommandsThatTakeItAnswerTheStateErrorWhenNoneIsManaged) {
  // With manage_shared false the constructor never hands shared_ to the app, so any command that
  // takes the shared state finds none.
  CommandsApp agent(CommandsOptions{.manage_shared = false});
  const std::vector<std::pair<std::string, json>> takes_shared = {
      {"get_org_config", json::object()},
      {"get_backend_url", json::object()},
      {"set_backend_url", {{"url", "https://a.example"}}},
      {"get_last_scan", json::object()},
      {"get_diagnostics_enabled", json::object()},
      {"set_diagnostics_enabled", {{"enabled", true}}},
      {"get_anonymize_username", json::object()},
      {"set_anonymize_username", {{"enabled", true}}},
      {"get_last_telemetry_status", json::object()},
      {"get_last_telemetry_payload", json::object()},
      {"get_notifications_muted_until", json::object()},
      {"unmute_notifications", json::object()},
      {"mute_notifications", {{"durationHours", 24}}},
      {"open_contact_it_mail", json::object()},
      {"decline_consent", {{"locale", "vi"}}},
      {"accept_consent_and_start_agent", {{"locale", "vi"}}},
  };
  for (const auto& [name, args] : takes_shared) {
    auto answer = agent.call(name, args);
    ASSERT_TRUE(answer) << name;
    EXPECT_FALSE(answer->ok) << name;
    // Each answers the state error naming the command and "shared".
    EXPECT_EQ(answer->value, json(bridge_error::missing_state(name, "shared"))) << name;
  }
  // The refused commands wrote nothing and opened no URL.
  EXPECT_TRUE(std::filesystem::is_empty(agent.data_dir()));
  EXPECT_TRUE(agent.headless().opened_urls().empty());

  // Those that do not take it still answer.
  for (const std::string name : {"get_device_info", "get_consent"}) {
    auto answer = agent.call(name);
    ASSERT_TRUE(answer && answer->ok) << name;
  }
  auto issue = agent.call("report_issue", json{{"message", "x"}});
  ASSERT_TRUE(issue && issue->ok);
}

}  // namespace
}  // namespace korvane::testing
