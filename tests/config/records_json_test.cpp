/*
 * These tests check every record's JSON form. Each record is written in compact and pretty text,
 * read back and written again, and the texts and values must match. Other tests fix the pretty
 * layout and show which absent members are null and which are left out. They also check that
 * enrolment credentials can be read but are never written, how text is escaped, and that invalid
 * UTF-8 is replaced stably. A last check shows that the value answered to a page equals the parse
 * of the record's compact text.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/json.hpp"
#include "samples.hpp"

namespace korvane::config {
namespace {

// Writes, reads back and writes again in both forms; the texts must not move and the record read
// back must equal the one written. The parsed-value reader must agree with the text reader.
template <class T>
void expect_round_trip(const T& record) {
  const std::string compact = to_json_compact(record);
  const std::string pretty = to_json_pretty(record);
  // Both the compact and the pretty text must read back to the same record, and each must
  // reproduce both texts exactly.
  for (const std::string* text : {&compact, &pretty}) {
    auto back = from_json_text<T>(*text);
    ASSERT_TRUE(back) << *text << "\n" << back.error().chain();
    EXPECT_EQ(*back, record) << *text;
    EXPECT_EQ(to_json_compact(*back), compact);
    EXPECT_EQ(to_json_pretty(*back), pretty);
  }
  // Reading from a parsed value must agree with reading from text.
  auto via_value = from_json_value<T>(AnyJson::parse(compact));
  ASSERT_TRUE(via_value) << via_value.error().chain();
  EXPECT_EQ(*via_value, record);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
}

TEST(RecordJson, EveryRecordRoundTrips) {
  OrgConfig org{"Công ty A", "it@a.vn", "dpo@a.vn", "https://a.vn/logo.png", "2026.05.01", true, "https://b.a.vn"};
  expect_round_trip(org);
  expect_round_trip(OrgConfig{"A", "it@a.vn", "dpo@a.vn", std::nullopt, "1", false, std::nullopt});
  expect_round_trip(samples::scan());
  ScanResult bare = samples::scan();
  // A scan with no licence and no software checks the omitted and empty forms on the way back.
  bare.osLicense.reset();
  bare.software.clear();
  expect_round_trip(bare);
  expect_round_trip(samples::scan().software[1]);
  expect_round_trip(samples::os_license());
  // An OS licence with only the required members and an empty signals vector must keep the []
  // through the round trip.
  expect_round_trip(
      OsLicense{"unknown", std::nullopt, std::nullopt, false, true, std::nullopt, std::vector<std::string>{}});
  expect_round_trip(samples::agent_state());
  expect_round_trip(AgentState{});
  expect_round_trip(*samples::agent_state().enrolment);
  expect_round_trip(*samples::agent_state().last_telemetry_status);
  expect_round_trip(ConsentRecord{true, Timestamp::from_unix(1'777'624'200, 5), "2026.05.01", "vi"});
  expect_round_trip(samples::system_info());
  expect_round_trip(SystemInfo{"h", std::nullopt, "macOS", "11.0", std::nullopt, std::nullopt, std::nullopt});
  expect_round_trip(EnrolmentRequest{"KEY-1", samples::system_info(), "1.4.0"});
  expect_round_trip(EnrolmentResponse{"dk", "hs", "t1", "Org"});
  expect_round_trip(EnrolmentResponse{"dk", "hs", "t1", std::nullopt});
  expect_round_trip(HeartbeatRequest{"1.4.0", samples::system_info(), Timestamp::from_unix(1'777'624'200), 0});
  expect_round_trip(HeartbeatResponse{RemoteConfig{"Org B", "https://x"}});
  expect_round_trip(HeartbeatResponse{RemoteConfig{std::nullopt, std::nullopt}});
  expect_round_trip(HeartbeatResponse{});
  expect_round_trip(samples::report());
  expect_round_trip(samples::report().verdicts[0]);
  expect_round_trip(samples::report().verdicts[1].software);
  // 4'294'967'295 is the largest 32-bit unsigned value, so the tally must not narrow or turn
  // signed.
  expect_round_trip(Tally{4'294'967'295u, 0, 1, 2, 3});
  // An unrecognised classification string such as "weird" must survive unchanged for the record to
  // compare equal.
  expect_round_trip(ReportResponse{{Classification{"com.tool.x", "licensed"}, Classification{"b", "weird"}}});
  expect_round_trip(ReportResponse{});
}

TEST(RecordJson, FreshAgentStatePrettyIsNineLines) {
  // The fresh state writes its seven keys in declaration order, not sorted, and with nulls rather
  // than omissions. The two braces bring the total to nine lines.
  EXPECT_EQ(to_json_pretty(AgentState{}),
            "{\n"
            "  \"last_scan\": null,\n"
            "  \"last_telemetry_payload\": null,\n"
            "  \"diagnostics_enabled\": true,\n"
            "  \"notifications_muted_until\": null,\n"
            "  \"enrolment\": null,\n"
            "  \"last_telemetry_status\": null,\n"
            "  \"anonymize_username\": true\n"
            "}");
}

TEST(RecordJson, PrettyLayoutOfNestedValues) {
  AgentState a;
  ScanResult s;
  s.scannedAt = Timestamp::from_unix(1'777'624'200);
  s.status = ScanStatus::Critical;
  s.totalSoftware = 1;
  s.attentionCount = 1;
  s.software = {SoftwareEntry{"x", "X", "—", "—", "1970-01-01", SoftwareStatus::Attention}};
  s.osLicense =
      OsLicense{"warning", std::nullopt, std::nullopt, std::nullopt, true, std::nullopt, std::vector<std::string>{}};
  a.last_scan = s;
  // The stored payload is written with byte-sorted keys ("a" before "b") inside the state's
  // declaration-ordered layout, and empty containers stay on one line.
  a.last_telemetry_payload = AnyJson::parse(R"({"b":{},"a":[[],{"k":1}]})");
  // The enrolment is written with tenant and time only. 1000 ns becomes ".000001Z", because the
  // fraction is trimmed to microsecond precision.
  a.enrolment = EnrolmentState{"device-key-value", "hmac-secret-value", "t-1", Timestamp::from_unix(0, 1000)};
  EXPECT_EQ(to_json_pretty(a),
            R"({
  "last_scan": {
    "scannedAt": "2026-05-01T08:30:00Z",
    "status": "critical",
    "totalSoftware": 1,
    "attentionCount": 1,
    "software": [
      {
        "id": "x",
        "name": "X",
        "vendor": "—",
        "version": "—",
        "installDate": "1970-01-01",
        "status": "attention"
      }
    ],
    "osLicense": {
      "status": "warning",
      "suspicious": true,
      "signals": []
    }
  },
  "last_telemetry_payload": {
    "a": [
      [],
      {
        "k": 1
      }
    ],
    "b": {}
  },
  "diagnostics_enabled": true,
  "notifications_muted_until": null,
  "enrolment": {
    "tenant_id": "t-1",
    "enrolled_at": "1970-01-01T00:00:00.000001Z"
  },
  "last_telemetry_status": null,
  "anonymize_username": true
})");
}

TEST(RecordJson, NoneIsNullOrLeftOutAsEachRecordSays) {
  // Absent optional members of OrgConfig are written as null, while ScanResult leaves out
  // osLicense when it is absent.
  EXPECT_EQ(to_json_compact(OrgConfig{"A", "i@a", "d@a", std::nullopt, "1", false, std::nullopt}),
            R"({"name":"A","itEmail":"i@a","dpoEmail":"d@a","logoUrl":null,"consentVersion":"1",)"
            R"("hardBlockOnDecline":false,"backendUrl":null})");
  ScanResult s;
  s.scannedAt = Timestamp::from_unix(1'777'624'200);
  EXPECT_EQ(to_json_compact(s),
            R"({"scannedAt":"2026-05-01T08:30:00Z","status":"ok","totalSoftware":0,"attentionCount":0,"software":[]})");
  EXPECT_EQ(to_json_pretty(s), R"({
  "scannedAt": "2026-05-01T08:30:00Z",
  "status": "ok",
  "totalSoftware": 0,
  "attentionCount": 0,
  "software": []
})");
  // Reading the pretty text back gives an empty software list and no licence.
  auto back = from_json_text<ScanResult>(to_json_pretty(s));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->software.empty());
  EXPECT_FALSE(back->osLicense);
  EXPECT_EQ(to_json_compact(OsLicense{"ok", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt,
                                      std::vector<std::string>{}}),
            R"({"status":"ok","suspicious":false,"signals":[]})");
  EXPECT_EQ(to_json_compact(OsLicense{"ok", {}, {}, {}, false, {}, {}}), R"({"status":"ok","suspicious":false})");
}

TEST(RecordJson, EnrolmentCredentialsAreReadButNeverWritten) {
  AgentState a;
  a.enrolment = EnrolmentState{"device-key-value", "hmac-secret-value", "t-1", Timestamp::from_unix(1'777'624'200)};
  for (const std::string& text : {to_json_compact(a), to_json_pretty(a)}) {
    EXPECT_EQ(text.find("device"), std::string::npos);
    EXPECT_EQ(text.find("hmac"), std::string::npos);
    EXPECT_EQ(text.find("secret-value"), std::string::npos);
  }
  EXPECT_EQ(to_json_compact(*a.enrolment), R"({"tenant_id":"t-1","enrolled_at":"2026-05-01T08:30:00Z"})");

  auto old = from_json_text<EnrolmentState>(
      R"({"device_key":"dk","hmac_secret":"hs","tenant_id":"t-1","enrolled_at":"2026-05-01T08:30:00Z"})");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->device_key, "dk");
  EXPECT_EQ(old->hmac_secret, "hs");
  EXPECT_EQ(old->tenant_id, "t-1");
  auto arr = from_json_text<EnrolmentState>(R"(["dk","hs","t-1","2026-05-01T08:30:00Z"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->hmac_secret, "hs");
  // The current form has no credentials, so they read back as empty strings.
  auto now = from_json_text<EnrolmentState>(R"({"tenant_id":"t-1","enrolled_at":"2026-05-01T08:30:00Z"})");
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->device_key.empty());
  EXPECT_TRUE(now->hmac_secret.empty());
  EXPECT_EQ(now->enrolled_at, Timestamp::from_unix(1'777'624'200));
}

TEST(RecordJson, TextEscapes) {
  // The version string mixes quotes, backslashes, control bytes, DEL, a slash, non-ASCII letters
  // and a trailing NUL.
  ConsentRecord c{false, Timestamp::from_unix(0), std::string("q\" b\\ \b\t\n\f\r \x01\x1f\x7f / é 🙂 ") + '\0',
                  "vi"};
  EXPECT_EQ(to_json_compact(c),
            "{\"consented\":false,\"consentedAt\":\"1970-01-01T00:00:00Z\",\"consentVersion\":"
            "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f / é 🙂 \\u0000\",\"locale\":\"vi\"}");
  auto back = from_json_text<ConsentRecord>(to_json_compact(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(RecordJson, InvalidUtf8IsReplacedAndStable) {
  // Each string is invalid UTF-8 in a different way: a lone byte, a truncated sequence, a broken
  // continuation, an encoded surrogate, and a value beyond the Unicode range.
  for (const std::string& bad : {std::string("a\xff"), std::string("\xe1\xba"), std::string("x\xc3(y"),
                                 std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80z")}) {
    TelemetryStatus t{Timestamp::from_unix(0), "report", false, bad};
    // Replacement happens at write time, so after one write the text is stable. Writing it again,
    // or pretty-printing the original, gives the same result.
    const std::string once = to_json_compact(t);
    auto back = from_json_text<TelemetryStatus>(once);
    ASSERT_TRUE(back) << back.error().chain();
    EXPECT_NE(back->detail.find("\xef\xbf\xbd"), std::string::npos);
    EXPECT_EQ(to_json_compact(*back), once);
    EXPECT_EQ(to_json_pretty(*back), to_json_pretty(t));
  }
}

// The kind of every value in document order ("o" object, "u" unsigned, ...), keys included.
std::string kinds(const AnyJson& v) {
  // The letter is picked by the value's type enumerator, so this string must follow that
  // enumeration's order exactly.
  std::string out(1, "noasbiufBd"[static_cast<int>(v.type())]);
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) out += "[" + key + "]" + kinds(member);
  } else if (v.is_array()) {
    for (const auto& item : v) out += kinds(item);
  }
  return out;
}

// The value a page is answered with, and the stored report body, are what the record's compact
// text reads back as: the same keys, escapes, replaced bytes and number kinds.
template <class T>
void expect_value_as_text_reads_back(const T& record) {
  auto via_text = parse_any(to_json_compact(record));
  ASSERT_TRUE(via_text) << via_text.error().chain();
  const AnyJson value = to_json_value(record);
  // Equality alone could pass with numbers of different kinds, so kinds and both writers are
  // compared as well.
  EXPECT_EQ(value, *via_text);
  EXPECT_EQ(kinds(value), kinds(*via_text));
  EXPECT_EQ(write_compact(value), write_compact(*via_text));
  EXPECT_EQ(write_pretty(value), write_pretty(*via_text));
}

TEST(RecordJson, ValueIsWhatTheCompactTextReadsBackAs) {
  expect_value_as_text_reads_back(samples::scan());
  expect_value_as_text_reads_back(ScanResult{});
  expect_value_as_text_reads_back(OrgConfig{});
  expect_value_as_text_reads_back(OrgConfig{"Acme", "it@acme.example", "", "https://x/logo.png", "3", true,
                                            std::string("https://backend.example")});
  expect_value_as_text_reads_back(ConsentRecord{
      false, Timestamp::from_unix(0, 5), std::string("q\" b\\ \b\t\n\f\r \x01\x1f\x7f / é 🙂 ") + '\0', "vi"});

  ReportRequest report = samples::report();
  // UINT64_MAX must stay an unsigned integer in both the value and the parsed text.
  report.scan_duration_ms = UINT64_MAX;
  expect_value_as_text_reads_back(report);

  AgentState state;
  state.last_scan = samples::scan();
  // The stored payload is a generic value inside the record, so its sorted keys must also match
  // the parse of the compact text.
  state.last_telemetry_payload = to_json_value(samples::report());
  state.notifications_muted_until = Timestamp::from_unix(1'777'624'200, 123'456'789);
  state.last_telemetry_status = TelemetryStatus{Timestamp::from_unix(1), "heartbeat", true, "200 OK"};
  expect_value_as_text_reads_back(state);

  // Bytes that are no UTF-8: lone, cut short, overlong, surrogate, beyond U+10FFFF, one after another.
  for (const std::string& bad :
       {std::string("a\xff"), std::string("\xe1\xba"), std::string("x\xc3(y"), std::string("\xed\xa0\x80"),
        std::string("\xf4\x90\x80\x80z"), std::string("\xf0\x9f\x98"), std::string("\xc0\xaf\xe0\x80\xaf"),
        std::string("\x80\x80\xbf"), std::string("\xf8\x88\x80\x80\x80"), std::string("ok\xe2\x82")}) {
    // PrintToString escapes the bytes, so the trace can show which invalid input failed.
    SCOPED_TRACE(testing::PrintToString(bad));
    expect_value_as_text_reads_back(TelemetryStatus{Timestamp::from_unix(0), "report", false, bad});
    ScanResult scan = samples::scan();
    // A bad name inside a nested software entry must be replaced in the same way as a top-level
    // string.
    scan.software[0].name = bad;
    expect_value_as_text_reads_back(scan);
  }
}

}  // namespace
}  // namespace korvane::config
