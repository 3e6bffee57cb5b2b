/*
 * Checks what send_report posts to the backend and what it keeps in agent state. This covers the
 * JSON body's key order and contents, the stored copy of that body, the recorded telemetry status
 * and warning lines. It also covers how classifications in the backend's reply are applied to the
 * stored scan. Each test builds an AgentFixture, whose fake backend records requests per path and
 * can be scripted to reply. report_and_update_tray then sets the tray to whatever level
 * send_report returns.
 */
#include "telemetry/report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/json.hpp"
#include "support/agent_fixture.hpp"
#include "telemetry/enrolment.hpp"
#include "telemetry/transport.hpp"

namespace korvane::telemetry {
namespace {

using korvane::testing::AgentFixture;
using korvane::testing::make_scan;
using korvane::testing::Reply;
using korvane::testing::report_and_update_tray;
using korvane::testing::ScopedEnv;
using korvane::testing::tray_width_for;
using ::testing::HasSubstr;
using S = config::SoftwareStatus;

// ordered_json keeps keys in insertion order, so this returns them in the order the sender wrote
// them, which lets the tests check field order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(Report, BodyVerdictsTallyAndSignature) {
  AgentFixture f;
  // Creates one entry per status; each entry is then given a missing or unusual field.
  auto scan = make_scan({{"a", S::Licensed}, {"b", S::Free}, {"c", S::Attention}, {"d", S::Unknown}});
  // An empty vendor is left out of the verdict, as the key list for verdict 0 shows.
  scan.software[0].vendor = "";
  // A non-ASCII vendor must arrive byte for byte.
  scan.software[1].vendor = "\xe2\x80\x94";
  scan.software[1].installDate = "1970-01-01";
  // An empty version drops the key rather than sending "".
  scan.software[2].version = "";
  // An empty install date is left out the same way.
  scan.software[3].installDate = "";
  // Only the edition and the signals list are checked below; the other fields are passed by
  // position as given.
  scan.osLicense = config::OsLicense{"not_applicable",
                                     std::string("macOS 14.5"),
                                     std::string("apple"),
                                     true,
                                     false,
                                     std::nullopt,
                                     std::vector<std::string>{"sip_enabled"}};
  send_report(f.app(), scan);

  auto seen = f.backend().seen(kReportPath);
  ASSERT_EQ(seen.size(), 1u);
  // The fake backend verifies the request signature; if no verdict is recorded, the check fails.
  EXPECT_TRUE(seen[0].signature_valid.value_or(false));
  auto body = nlohmann::ordered_json::parse(seen[0].json);
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"agent_version", "system", "scanned_at", "verdicts", "tally",
                                                     "scan_duration_ms"}));
  EXPECT_EQ(body["scanned_at"], config::format_timestamp(scan.scannedAt));
  EXPECT_TRUE(body["scan_duration_ms"].is_number_unsigned());
  EXPECT_EQ(body["system"]["os_license"]["edition"], "macOS 14.5");
  EXPECT_EQ(body["system"]["os_license"]["signals"], nlohmann::json::array({"sip_enabled"}));
  ASSERT_EQ(body["verdicts"].size(), 4u);
  EXPECT_EQ(keys_of(body["verdicts"][0]["software"]),
            (std::vector<std::string>{"id", "name", "version", "install_date"}));
  EXPECT_EQ(body["verdicts"][1]["software"]["vendor"], "\xe2\x80\x94");
  EXPECT_EQ(body["verdicts"][1]["software"]["install_date"], "1970-01-01");
  EXPECT_FALSE(body["verdicts"][2]["software"].contains("version"));
  EXPECT_FALSE(body["verdicts"][3]["software"].contains("install_date"));
  std::vector<std::string> statuses;
  for (const auto& v : body["verdicts"]) {
    statuses.push_back(v["status"]);
    EXPECT_FALSE(v.contains("signals"));
  }
  // Attention is sent as "pirated", the other statuses keep their own names, and scan order is
  // preserved.
  EXPECT_EQ(statuses, (std::vector<std::string>{"licensed", "free", "pirated", "unknown"}));
  EXPECT_EQ(body["tally"],
            nlohmann::ordered_json::parse(R"({"total":4,"licensed":1,"free":1,"pirated":1,"unknown":1})"));

  // The stored copy holds the same body with its keys sorted at every level.
  auto payload = f.state().last_telemetry_payload;
  ASSERT_TRUE(payload);
  // The stored payload is plain json, which sorts its keys, so it is compared with the body
  // reparsed without order.
  EXPECT_EQ(*payload, nlohmann::json::parse(seen[0].json));
  // Sorted keys put scan_duration_ms right after agent_version, whereas the sent body has it last.
  EXPECT_THAT(config::write_compact(*payload),
              ::testing::StartsWith(R"({"agent_version":"0.1.5","scan_duration_ms":)"));
  auto file = f.read_file("agent_state.json").value_or("");
  // The state file is also written with sorted keys: "os" comes before "os_license", which comes
  // before "os_version".
  EXPECT_LT(file.find("\"os\":"), file.find("\"os_license\":"));
  EXPECT_LT(file.find("\"os_license\":"), file.find("\"os_version\":"));
  EXPECT_EQ(f.state().last_telemetry_status->op, "report");
  EXPECT_TRUE(f.state().last_telemetry_status->ok);
}

TEST(Report, EmptyScanWithoutOsLicense) {
  AgentFixture f;
  send_report(f.app(), make_scan({}));
  // Even with no software a report is sent; at(0) fails the test if nothing arrived.
  auto body = nlohmann::json::parse(f.backend().seen(kReportPath).at(0).json);
  EXPECT_EQ(body["verdicts"], nlohmann::json::array());
  EXPECT_EQ(body["tally"], nlohmann::json::parse(R"({"total":0,"licensed":0,"free":0,"pirated":0,"unknown":0})"));
  // With no OS licence in the scan, the key is absent rather than null.
  EXPECT_FALSE(body["system"].contains("os_license"));
}

TEST(Report, UnreachableBackendStillStoresThePayload) {
  AgentFixture f;
  // Enrols first against the working fake backend, so the later failure belongs to the report
  // alone.
  ASSERT_TRUE(ensure_enrolled(f.shared(), f.app()));
  f.clear_logs();
  // Points the backend at a local port with nothing listening, for the rest of the test.
  ScopedEnv gone("KORVANE_BACKEND", ("http://127.0.0.1:" + std::to_string(testing::closed_port())).c_str());
  send_report(f.app(), make_scan({{"a", S::Free}}));
  // The payload is stored even though the send fails.
  EXPECT_TRUE(f.state().last_telemetry_payload);
  EXPECT_THAT(f.read_file("agent_state.json").value_or(""), HasSubstr("\"last_telemetry_payload\": {"));
  auto st = f.state().last_telemetry_status;
  EXPECT_EQ(st->op, "report");
  EXPECT_FALSE(st->ok);
  EXPECT_THAT(st->detail, ::testing::StartsWith("POST /api/v1/agents/report: "));
  // Exactly one warning is logged for the failed send.
  EXPECT_EQ(f.count_log(spdlog::level::warn, "korvane_agent_lib::commands",
                        "telemetry send failed: POST /api/v1/agents/report"),
            1u);
}

TEST(Report, FailedEnrolmentKeepsThePreviousPayloadAndRecordsNoReport) {
  config::AgentState state;
  state.last_telemetry_payload = nlohmann::json{{"previous", true}};
  AgentFixture f(AgentFixture::default_org(), state);
  // An enrol reply holding only a device key is refused as unparseable, so no report is ever
  // posted.
  f.backend().script(kEnrolPath, Reply{200, R"({"device_key":"d"})"});
  send_report(f.app(), make_scan({{"a", S::Free}}));
  EXPECT_EQ(f.state().last_telemetry_payload, (nlohmann::json{{"previous", true}}));
  EXPECT_EQ(f.backend().count(kReportPath), 0u);
  // No status is recorded for a report that never left.
  EXPECT_FALSE(f.state().last_telemetry_status);
  EXPECT_EQ(
      f.count_log(spdlog::level::warn, "korvane_agent_lib::commands", "telemetry send failed: parse enrol response"),
      1u);
}

TEST(Report, ClassificationsAppliedToTheScanStoredWhenTheReplyArrives) {
  struct Case {
    std::string name;
    std::optional<std::vector<std::pair<std::string, S>>> stored;  // none: no scan stored
    std::string reply;
    std::vector<S> expected;
    config::ScanStatus expected_level;
    bool touched;  // saved again and tray set
  };
  using P = std::vector<std::pair<std::string, S>>;
  // Across these cases, zero Attention entries give Ok, one or two give Warning and three give
  // Critical. Only the exact lower-case "pirated" maps to Attention, and any other unknown text
  // maps to Unknown. A reply that is not JSON, lacks the list, has a null or empty list, or has an
  // entry without a status leaves the stored scan untouched and returns no level.
  const Case cases[] = {
      {"three pirated",
       P{{"a", S::Free}, {"b", S::Licensed}, {"c", S::Unknown}, {"d", S::Free}},
       R"({"classifications":[{"id":"a","status":"pirated"},{"id":"b","status":"pirated"},{"id":"c","status":"pirated"}]})",
       {S::Attention, S::Attention, S::Attention, S::Free},
       config::ScanStatus::Critical,
       true},
      {"later id wins",
       P{{"a", S::Attention}},
       R"({"classifications":[{"id":"a","status":"free"},{"id":"a","status":"licensed"}]})",
       {S::Licensed},
       config::ScanStatus::Ok,
       true},
      {"other case and unknown texts",
       P{{"a", S::Free}, {"b", S::Free}},
       R"({"classifications":[{"id":"a","status":"PIRATED"},{"id":"b","status":"bogus","extra":1}]})",
       {S::Unknown, S::Unknown},
       config::ScanStatus::Ok,
       true},
      {"duplicate stored ids",
       P{{"a", S::Free}, {"a", S::Free}},
       R"({"classifications":[{"id":"a","status":"pirated"}]})",
       {S::Attention, S::Attention},
       config::ScanStatus::Warning,
       true},
      {"no id matches: still recomputed",
       P{{"a", S::Attention}, {"b", S::Free}},
       R"({"classifications":[{"id":"zzz","status":"pirated"}]})",
       {S::Attention, S::Free},
       config::ScanStatus::Warning,
       true},
      {"empty list", P{{"a", S::Free}}, R"({"classifications":[]})", {S::Free}, config::ScanStatus::Ok, false},
      {"no key", P{{"a", S::Free}}, R"({})", {S::Free}, config::ScanStatus::Ok, false},
      {"not json", P{{"a", S::Free}}, "<html>", {S::Free}, config::ScanStatus::Ok, false},
      {"null list", P{{"a", S::Free}}, R"({"classifications":null})", {S::Free}, config::ScanStatus::Ok, false},
      {"a classification without status",
       P{{"a", S::Free}},
       R"({"classifications":[{"id":"a"}]})",
       {S::Free},
       config::ScanStatus::Ok,
       false},
      {"no stored scan",
       std::nullopt,
       R"({"classifications":[{"id":"a","status":"pirated"}]})",
       {},
       config::ScanStatus::Ok,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentFixture f;
    ASSERT_TRUE(ensure_enrolled(f.shared(), f.app()));
    // A newer scan than the reported one is stored; its counts are deliberately stale.
    if (c.stored) {
      auto newer = make_scan(*c.stored);
      // Stale counts show whether the scan was recounted: touched cases must replace them, and
      // untouched cases must keep 9.
      newer.attentionCount = 9;
      newer.status = config::ScanStatus::Critical;
      f.shared().state->with_write([&](config::AgentState& s) { s.last_scan = newer; });
    }
    f.backend().script(kReportPath, Reply{200, c.reply});
    const size_t icons_before = f.tray_icon_sets();
    // "reported-only" never appears in the stored scan, and results follow the stored entries, so
    // classifications land on the stored scan rather than on the scan that was sent.
    const auto level = report_and_update_tray(f.app(), make_scan({{"a", S::Free}, {"reported-only", S::Free}}));
    EXPECT_EQ(level, c.touched ? std::optional(c.expected_level) : std::nullopt);

    auto state = f.state();
    ASSERT_EQ(state.last_telemetry_status->op, "report");
    EXPECT_TRUE(state.last_telemetry_status->ok);
    // A 200 reply is recorded as "200 OK" whatever its body, even "<html>".
    EXPECT_EQ(state.last_telemetry_status->detail, "200 OK");
    if (!c.stored) {
      EXPECT_FALSE(state.last_scan);
    } else {
      std::vector<S> statuses;
      for (const auto& e : state.last_scan->software) statuses.push_back(e.status);
      EXPECT_EQ(statuses, c.expected);
      if (c.touched) {
        EXPECT_EQ(state.last_scan->status, c.expected_level);
        EXPECT_EQ(state.last_scan->attentionCount,
                  static_cast<uint64_t>(std::count(c.expected.begin(), c.expected.end(), S::Attention)));
        EXPECT_EQ(f.tray_width(), tray_width_for(c.expected_level));
        // The saved file holds the reclassified scan.
        auto saved = config::from_json_text<config::AgentState>(f.read_file("agent_state.json").value_or(""));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->last_scan->status, c.expected_level);
      } else {
        // The stale count of 9 remains, showing the scan was not rewritten.
        EXPECT_EQ(state.last_scan->attentionCount, 9u);
      }
    }
    // A touched case sets the tray icon exactly once; an untouched one never does.
    EXPECT_EQ(f.tray_icon_sets() - icons_before, c.touched ? 1u : 0u);
    // No case raises a user notification.
    EXPECT_TRUE(f.headless().notifications().empty());
  }
}

TEST(Report, FailedTrayUpdateOrSaveIsIgnored) {
  AgentFixture f;
  ASSERT_TRUE(ensure_enrolled(f.shared(), f.app()));
  f.shared().state->with_write([](config::AgentState& s) { s.last_scan = make_scan({{"a", S::Free}}); });
  // Makes the tray host fail every icon change.
  f.headless().fail("set_tray_icon", "no tray host");
  std::filesystem::remove(f.data_dir() / "agent_state.json");
  // Puts a non-empty directory where the state file goes, so saving the reclassified scan fails.
  std::filesystem::create_directories(f.data_dir() / "agent_state.json" / "x");
  f.backend().script(kReportPath, Reply{200, R"({"classifications":[{"id":"a","status":"pirated"}]})"});
  f.clear_logs();
  // The single pirated entry still yields Warning even though the tray update and the save both
  // fail.
  EXPECT_EQ(report_and_update_tray(f.app(), make_scan({{"a", S::Free}})), config::ScanStatus::Warning);
  auto state = f.state();
  EXPECT_EQ(state.last_scan->software[0].status, S::Attention);
  EXPECT_TRUE(state.last_telemetry_status->ok);
  // Neither failure is logged.
  EXPECT_TRUE(f.logs().empty());
}

}  // namespace
}  // namespace korvane::telemetry
