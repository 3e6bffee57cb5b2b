// The dispatcher as a page meets it: which names it answers, how arguments are read, and the
// shared-state error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/fixture.hpp"
#include "shell/bridge.hpp"

namespace korvane::testing {
namespace {

using nlohmann::json;
namespace bridge_error = shell::bridge_error;

const std::vector<std::string> kCommandNames = {
    "get_org_config",
    "get_backend_url",
    "set_backend_url",
    "get_device_info",
    "get_consent",
    "get_last_scan",
    "get_diagnostics_enabled",
    "set_diagnostics_enabled",
    "get_anonymize_username",
    "set_anonymize_username",
    "get_last_telemetry_status",
    "get_last_telemetry_payload",
    "get_notifications_muted_until",
    "unmute_notifications",
    "mute_notifications",
    "record_consent",
    "open_contact_it_mail",
    "run_scan",
    "report_issue",
    "decline_consent",
    "accept_consent_and_start_agent",
};

TEST(Dispatch, EveryCommandNameIsAnswered) {
  // Called with no arguments, from a window that is not the consent window: each answers (a
  // result or its own error), none is the framework's not-found.
  CommandsApp agent;
  for (const auto& name : kCommandNames) {
    auto answer = agent.call(name);
    ASSERT_TRUE(answer) << name;
    EXPECT_NE(answer->value, json(bridge_error::not_found(name))) << name;
  }
}

TEST(Dispatch, NamesMatchExactly) {
  CommandsApp agent;
  using namespace std::string_literals;
  for (const std::string name : {"Get_org_config"s, "GET_ORG_CONFIG"s, "get_org_config "s, " get_org_config"s,
                                 "get_org"s, "get_org_config_"s, "run_sca"s, "run_scan\n"s, "report_issue\0x"s, ""s}) {
    auto answer = agent.call(name);
    ASSERT_TRUE(answer) << name;
    EXPECT_FALSE(answer->ok) << name;
    EXPECT_EQ(answer->value, json(bridge_error::not_found(name))) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(agent.data_dir()));
}

TEST(Dispatch, ExtraMembersAreIgnored) {
  CommandsApp agent;
  auto org = agent.call("get_org_config", json{{"unused", 1}, {"url", "https://x.example"}});
  ASSERT_TRUE(org && org->ok);
  EXPECT_EQ(org->value["itEmail"], "it@acme.example");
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

std::string wrong_type(const std::string& command, const std::string& key, const std::string& found,
                       const std::string& expected) {
  return bridge_error::invalid_type(command, key, "invalid type: " + found + ", expected " + expected);
}

TEST(Arguments, WrongMissingNullAndRawBodiesAreRefusedBeforeAnythingRuns) {
  const std::vector<uint8_t> raw = {'{', '}'};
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
  CommandsApp agent;
  const auto before = agent.shared().state->snapshot();
  const auto org_before = agent.shared().org->snapshot();
  for (const auto& c : cases) {
    auto answer = agent.call(c.command, c.body);
    ASSERT_TRUE(answer) << c.command;
    EXPECT_FALSE(answer->ok) << c.command << " " << c.expected;
    EXPECT_EQ(answer->value, json(c.expected)) << c.command;
  }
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
  EXPECT_EQ(null_input->value.get<std::string>().rfind(bridge_error::invalid_type("record_consent", "input", ""), 0),
            0u)
      << null_input->value;
}

TEST(SharedState, CommandsThatTakeItAnswerTheStateErrorWhenNoneIsManaged) {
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
    EXPECT_EQ(answer->value, json(bridge_error::missing_state(name, "shared"))) << name;
  }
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
