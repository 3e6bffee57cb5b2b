/*
 * Checks how the config library's JSON readers accept or reject text for each record type. Each
 * case reduces a read to one string: on success, the record written back by to_json_compact, which
 * shows field order, filled-in defaults and dropped keys; on failure, "error: " plus the outermost
 * message, usually ending in a line and column. The helper run feeds a table of Case rows through
 * a Reader and names the rule on any mismatch. Builders such as kConsent, entry_with,
 * scan_with_total and nested derive each input from a base document, so a case differs from it in
 * only one spot.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "config/json.hpp"

namespace korvane::config {
namespace {

using Reader = std::string (*)(std::string_view);

// The reader's verdict as one text: the compact re-write on success, "error: ..." on failure.
template <class T>
std::string verdict(std::string_view text) {
  // Parses the text straight into T. Only the outermost message of a failure is compared, so each
  // case pins the top-level wording and its position together.
  auto r = from_json_text<T>(text);
  if (!r) return "error: " + r.error().outermost();
  return to_json_compact(*r);
}

// Same as verdict, but the text first becomes an AnyJson tree that is then converted. Messages
// from this path carry no "at line … column" suffix. Every input used with it is well-formed JSON.
template <class T>
std::string verdict_of_value(std::string_view text) {
  auto r = from_json_value<T>(AnyJson::parse(text));
  if (!r) return "error: " + r.error().outermost();
  return to_json_compact(*r);
}

// ConsentInput is not written back; its three fields are joined with '|' in the order consented,
// consentVersion, locale. For example, consented false, version "2" and locale "en" give
// "false|2|en". Keys outside these three never show up in the result.
std::string verdict_of_consent_input(std::string_view text) {
  auto r = from_json_text<ConsentInput>(text);
  if (!r) return "error: " + r.error().outermost();
  return std::string(r->consented ? "true" : "false") + "|" + r->consentVersion + "|" + r->locale;
}

// One row of a test table: a label, the reader to apply, the input text and the exact expected
// verdict.
struct Case {
  // Label printed next to the input when the verdict differs.
  const char* rule;
  // Any of verdict<T>, verdict_of_value<T> or verdict_of_consent_input fits, since each takes a
  // string_view and returns a string.
  Reader read;
  // Held as std::string so inputs with embedded NUL bytes, built with an explicit length, keep
  // every byte.
  std::string text;
  // Either the exact compact re-write or the full error text, including its position.
  std::string want;
};

// Written exactly as the writer emits a ConsentRecord, with keys in field order and the time in
// UTC with 'Z', so it is both an input and an expected result. It is 90 characters long. kConsent
// + 1 skips its opening brace so cases can put extra keys in front.
constexpr const char* kConsent =
    R"({"consented":true,"consentedAt":"2026-05-01T08:30:00Z","consentVersion":"1","locale":"vi"})";
// Base SoftwareEntry for entry_with. Every value is a quoted string with no ',' or '}', which
// entry_with relies on to find where a value ends.
constexpr const char* kEntry =
    R"({"id":"a","name":"A","vendor":"V","version":"1","installDate":"2026-01-02","status":"free"})";

// Wraps inner in levels pairs of brackets; for example, nested(2) gives "[[0]]", which is two
// array levels around a number.
std::string nested(int levels, const std::string& inner = "0") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Uses EXPECT_EQ rather than ASSERT_EQ, so every row of a table runs and each mismatch is reported
// with its rule and input.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.want) << c.rule << "\n  input: " << c.text;
}

TEST(RecordRead, DocumentShape) {
  // The text must be exactly one JSON value, with only whitespace around it. Positions are
  // 1-based, and the column is the last character read. kConsent is 90 characters, so the '{' of a
  // second document sits at column 91 and the 'x' after " " at column 92. Empty text reports
  // column 0. A BOM, a comment or a NUL where a value belongs is refused at the first such byte.
  run({
      {"whitespace around the document", verdict<ConsentRecord>, std::string(" \t\r\n") + kConsent + " \n\t\r",
       kConsent},
      {"something after the document", verdict<ConsentRecord>, std::string(kConsent) + " x",
       "error: trailing characters at line 1 column 92"},
      {"a second document", verdict<ConsentRecord>, std::string(kConsent) + "{}",
       "error: trailing characters at line 1 column 91"},
      {"empty text", verdict<ConsentRecord>, "", "error: EOF while parsing a value at line 1 column 0"},
      {"only whitespace", verdict<ConsentRecord>, "  \n ", "error: EOF while parsing a value at line 2 column 1"},
      {"NUL byte after the document", verdict<ConsentRecord>, std::string(kConsent) + std::string("\0{}", 3),
       "error: trailing characters at line 1 column 91"},
      {"NUL byte where a value belongs", verdict<ConsentRecord>, std::string("[true,\0]", 8),
       "error: expected value at line 1 column 7"},
      {"byte order mark", verdict<ConsentRecord>, std::string("\xef\xbb\xbf") + kConsent,
       "error: expected value at line 1 column 1"},
      {"unterminated object", verdict<ConsentRecord>, R"({"consented":true)",
       "error: EOF while parsing an object at line 1 column 17"},
      {"unterminated string", verdict<ConsentRecord>, R"({"consented)",
       "error: EOF while parsing a string at line 1 column 11"},
      {"comment", verdict<ConsentRecord>, "// x\n{}", "error: expected value at line 1 column 1"},
      {"trailing comma", verdict<ConsentRecord>, R"({"consented":true,})",
       "error: key must be a string at line 1 column 19"},
      {"single quotes", verdict<ConsentRecord>, "{'a':1}", "error: key must be a string at line 1 column 2"},
      {"missing colon", verdict<ConsentRecord>, R"({"a" 1})", "error: expected `:` at line 1 column 6"},
      {"raw control character in a text", verdict<ConsentRecord>, "{\"locale\":\"a\tb\"}",
       "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {"bad escape", verdict<ConsentRecord>, R"({"locale":"\x"})", "error: invalid escape at line 1 column 13"},
      {"lone surrogate", verdict<ConsentRecord>, R"({"locale":"\ud800"})",
       "error: lone leading surrogate in hex escape at line 1 column 18"},
      {"invalid UTF-8 in a text", verdict<ConsentRecord>, "{\"locale\":\"\xff\"}",
       "error: invalid unicode code point at line 1 column 12"},
      {"line and column on a later line", verdict<ConsentRecord>, "{\n  \"consented\": true,\n  \"consentedAt\": 5\n}",
       "error: invalid type: integer `5`, expected an RFC 3339 date and time string at line 3 column 18"},
      {"a text is not a record", verdict<OrgConfig>, R"("x")",
       "error: invalid type: string \"x\", expected struct OrgConfig at line 1 column 3"},
      {"null is not a record", verdict<OrgConfig>, "null",
       "error: invalid type: null, expected struct OrgConfig at line 1 column 4"},
      {"a number is not a record", verdict<OrgConfig>, "12",
       "error: invalid type: integer `12`, expected struct OrgConfig at line 1 column 2"},
  });
}

TEST(RecordRead, ObjectForm) {
  // A record read from an object takes keys in any order. Unknown keys are skipped whatever their
  // value, even when they repeat, but a repeated known key is an error. Missing keys split by
  // type: AgentState fills anonymize_username with true but requires diagnostics_enabled, and
  // OrgConfig leaves logoUrl and backendUrl null. OsLicense fills suspicious with false and writes
  // no other key here. The free-form payload keeps any JSON, writes its keys sorted and keeps -0
  // as -0.0, yet still refuses a repeated key.
  run({
      {"keys in any order", verdict<ConsentRecord>,
       R"({"locale":"vi","consentVersion":"1","consentedAt":"2026-05-01T08:30:00Z","consented":true})", kConsent},
      {"unknown keys skipped whatever their value", verdict<ConsentRecord>,
       std::string(R"({"newer":{"a":[1,2,{"b":null}],"a":-1.5e3},"newer":"again",)") + (kConsent + 1), kConsent},
      {"repeated key", verdict<ConsentRecord>, std::string(R"({"locale":"en",)") + (kConsent + 1),
       "error: duplicate field `locale` at line 1 column 98"},
      {"missing required key", verdict<ConsentRecord>, R"({"consented":true,"consentVersion":"1","locale":"vi"})",
       "error: missing field `consentedAt` at line 1 column 53"},
      {"empty object", verdict<ConsentRecord>, "{}", "error: missing field `consented` at line 1 column 2"},
      {"agent state without anonymize_username", verdict<AgentState>, R"({"diagnostics_enabled":false})",
       R"({"last_scan":null,"last_telemetry_payload":null,"diagnostics_enabled":false,"notifications_muted_until":null,"enrolment":null,"last_telemetry_status":null,"anonymize_username":true})"},
      {"agent state without diagnostics_enabled", verdict<AgentState>, R"({"anonymize_username":false})",
       "error: missing field `diagnostics_enabled` at line 1 column 28"},
      {"org config without hardBlockOnDecline", verdict<OrgConfig>,
       R"({"name":"A","itEmail":"i","dpoEmail":"d","consentVersion":"1"})",
       "error: missing field `hardBlockOnDecline` at line 1 column 62"},
      {"org config without the optional addresses", verdict<OrgConfig>,
       R"({"name":"A","itEmail":"i","dpoEmail":"d","consentVersion":"1","hardBlockOnDecline":true})",
       R"({"name":"A","itEmail":"i","dpoEmail":"d","logoUrl":null,"consentVersion":"1","hardBlockOnDecline":true,"backendUrl":null})"},
      {"os licence without suspicious", verdict<OsLicense>, R"({"status":"ok","genuine":null})",
       R"({"status":"ok","suspicious":false})"},
      {"os licence without status", verdict<OsLicense>, R"({"suspicious":true})",
       "error: missing field `status` at line 1 column 19"},
      {"null payload is none, other values are kept", verdict<AgentState>,
       R"({"diagnostics_enabled":true,"last_telemetry_payload":null})",
       R"({"last_scan":null,"last_telemetry_payload":null,"diagnostics_enabled":true,"notifications_muted_until":null,"enrolment":null,"last_telemetry_status":null,"anonymize_username":true})"},
      {"payload of any shape, keys sorted", verdict<AgentState>,
       R"({"diagnostics_enabled":true,"last_telemetry_payload":[{"b":1,"a":-0,"c":18446744073709551615}]})",
       R"({"last_scan":null,"last_telemetry_payload":[{"a":-0.0,"b":1,"c":18446744073709551615}],"diagnostics_enabled":true,"notifications_muted_until":null,"enrolment":null,"last_telemetry_status":null,"anonymize_username":true})"},
      {"repeated key inside the payload", verdict<AgentState>,
       R"({"diagnostics_enabled":true,"last_telemetry_payload":{"a":1,"a":2}})",
       "error: duplicate field `a` at line 1 column 63"},
      {"consent input ignores other keys", verdict_of_consent_input,
       R"({"input":1,"locale":"en","consented":false,"consentVersion":"2"})", "false|2|en"},
  });
}

// Returns kEntry with the value of key replaced by the raw text value, so a case can put any JSON
// there; for example, entry_with("name", "1") yields ...,"name":1,.... The key must be one of
// kEntry's own.
std::string entry_with(std::string_view key, std::string_view value) {
  std::string text = kEntry;
  const std::string needle = "\"" + std::string(key) + "\":";
  // at is the first character after "key":, which is where the old value begins.
  const size_t at = text.find(needle) + needle.size();
  // The value ends at the next ',' or '}'. That is exact only because kEntry's values contain
  // neither character.
  const size_t end = text.find_first_of(",}", at);
  return text.replace(at, end - at, value);
}

const std::string kTally = R"({"total":1,"licensed":1,"free":0,"pirated":0,"unknown":0})";

TEST(RecordRead, ExactTypes) {
  // No value is coerced to another type: a number, null or list is not text, and "true" or 1 is
  // not a boolean. Worked position: in entry_with("name", "1") the text {"id":"a","name":1 puts
  // the 1 at column 18. The largest u32 is kept, and one past it or a negative value is refused.
  // Tally accepts the array form too.
  run({
      {"text given a number", verdict<SoftwareEntry>, entry_with("name", "1"),
       "error: invalid type: integer `1`, expected a string at line 1 column 18"},
      {"text given null", verdict<SoftwareEntry>, entry_with("name", "null"),
       "error: invalid type: null, expected a string at line 1 column 21"},
      {"text given a list", verdict<SoftwareEntry>, entry_with("vendor", "[]"),
       "error: invalid type: sequence, expected a string at line 1 column 32"},
      {"bool given a text", verdict_of_consent_input, R"({"consented":"true","consentVersion":"1","locale":"vi"})",
       "error: invalid type: string \"true\", expected a boolean at line 1 column 19"},
      {"bool given a number", verdict_of_consent_input, R"({"consented":1,"consentVersion":"1","locale":"vi"})",
       "error: invalid type: integer `1`, expected a boolean at line 1 column 14"},
      {"null where not optional", verdict<OrgConfig>,
       R"({"name":"A","itEmail":"i","dpoEmail":"d","consentVersion":"1","hardBlockOnDecline":null})",
       "error: invalid type: null, expected a boolean at line 1 column 87"},
      {"optional text given a number", verdict<OrgConfig>,
       R"({"name":"A","itEmail":"i","dpoEmail":"d","logoUrl":5,"consentVersion":"1","hardBlockOnDecline":true})",
       "error: invalid type: integer `5`, expected a string at line 1 column 52"},
      {"nested record given a text", verdict<AgentState>, R"({"diagnostics_enabled":true,"last_scan":"x"})",
       "error: invalid type: string \"x\", expected struct ScanResult at line 1 column 43"},
      {"list given an object", verdict<ReportResponse>, R"({"classifications":{}})",
       "error: invalid type: map, expected a sequence at line 1 column 21"},
      {"count at its largest", verdict<HeartbeatRequest>,
       R"({"agent_version":"1","system":{"hostname":"h","os":"o","os_version":"1"},"at":"2026-05-01T08:30:00Z","queue_depth":4294967295})",
       R"({"agent_version":"1","system":{"hostname":"h","os":"o","os_version":"1"},"at":"2026-05-01T08:30:00Z","queue_depth":4294967295})"},
      {"u32 past its range", verdict<Tally>, R"({"total":4294967296,"licensed":1,"free":0,"pirated":0,"unknown":0})",
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {"u32 negative", verdict<Tally>, R"([1,1,-3,0,0])",
       "error: invalid value: integer `-3`, expected u32 at line 1 column 7"},
  });
}

// Builds a ScanResult with totalSoftware set to the raw text total. The prefix ends at column 66,
// so the number starts at column 67. Because the written form follows the same order, a success
// case can compare against the same builder.
std::string scan_with_total(std::string_view total) {
  return R"({"scannedAt":"2026-05-01T08:30:00Z","status":"ok","totalSoftware":)" + std::string(total) +
         R"(,"attentionCount":0,"software":[]})";
}

TEST(RecordRead, CountsAreUnsignedIntegers) {
  // totalSoftware must be a plain non-negative integer within u64. The error column is the
  // number's last character: "-1" ends at 68, "1.5" at 69, and the 20-digit value one past u64 at
  // 86. Any number with a fraction, an exponent, a minus zero or too many digits is read as
  // floating point and reported in that form, such as 1e2 as `100.0`. A leading zero is not valid
  // JSON, and 1e400 fits no type even in the free-form payload.
  run({
      {"largest u64", verdict<ScanResult>, scan_with_total("18446744073709551615"),
       scan_with_total("18446744073709551615")},
      {"zero", verdict<ScanResult>, scan_with_total("0"), scan_with_total("0")},
      {"negative", verdict<ScanResult>, scan_with_total("-1"),
       "error: invalid value: integer `-1`, expected u64 at line 1 column 68"},
      {"negative zero", verdict<ScanResult>, scan_with_total("-0"),
       "error: invalid type: floating point `-0.0`, expected u64 at line 1 column 68"},
      {"fraction", verdict<ScanResult>, scan_with_total("1.5"),
       "error: invalid type: floating point `1.5`, expected u64 at line 1 column 69"},
      {"whole number with a fraction", verdict<ScanResult>, scan_with_total("1.0"),
       "error: invalid type: floating point `1.0`, expected u64 at line 1 column 69"},
      {"exponent", verdict<ScanResult>, scan_with_total("1e2"),
       "error: invalid type: floating point `100.0`, expected u64 at line 1 column 69"},
      {"past u64", verdict<ScanResult>, scan_with_total("18446744073709551616"),
       "error: invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 86"},
      {"text holding a number", verdict<ScanResult>, scan_with_total("\"3\""),
       "error: invalid type: string \"3\", expected u64 at line 1 column 69"},
      {"leading zero", verdict<ScanResult>, scan_with_total("01"), "error: invalid number at line 1 column 68"},
      {"number too large for any type", verdict<AgentState>,
       R"({"diagnostics_enabled":true,"last_telemetry_payload":1e400})",
       "error: number out of range at line 1 column 58"},
  });
}

TEST(RecordRead, Enumerations) {
  // Shared end of the message that lists every SoftwareStatus spelling, in the order the reader
  // reports them.
  const std::string all = "expected one of `licensed`, `free`, `attention`, `unknown`";
  // A SoftwareStatus is read from its exact lowercase text or from an object with exactly one
  // member whose value is null. {"free":null} therefore writes back as kEntry's plain "free".
  // Spelling is case-sensitive, an ordinal is refused, and "pirated" is not a SoftwareStatus even
  // though a report classification accepts it. ScanResult's status has its own set of names.
  run({
      {"exact text", verdict<SoftwareEntry>, entry_with("status", R"("attention")"),
       entry_with("status", R"("attention")")},
      {"one-member object with null", verdict<SoftwareEntry>, entry_with("status", R"({"free":null})"), kEntry},
      {"capital letter", verdict<SoftwareEntry>, entry_with("status", R"("Free")"),
       "error: unknown variant `Free`, " + all + " at line 1 column 90"},
      {"wire spelling is not the record's", verdict<SoftwareEntry>, entry_with("status", R"("pirated")"),
       "error: unknown variant `pirated`, " + all + " at line 1 column 93"},
      {"capital letter as object key", verdict<SoftwareEntry>, entry_with("status", R"({"Free":null})"),
       "error: unknown variant `Free`, " + all + " at line 1 column 91"},
      {"object member not null", verdict<SoftwareEntry>, entry_with("status", R"({"free":1})"),
       "error: invalid type: integer `1`, expected unit at line 1 column 93"},
      {"object with two members", verdict<SoftwareEntry>, entry_with("status", R"({"free":null,"ok":null})"),
       "error: invalid value: map, expected map with a single key at line 1 column 107"},
      {"empty object", verdict<SoftwareEntry>, entry_with("status", "{}"),
       "error: invalid value: map, expected map with a single key at line 1 column 86"},
      {"ordinal", verdict<SoftwareEntry>, entry_with("status", "1"),
       "error: invalid type: integer `1`, expected enum SoftwareStatus at line 1 column 85"},
      {"scan status", verdict<ScanResult>,
       R"({"scannedAt":"2026-05-01T08:30:00Z","status":"Critical","totalSoftware":0,"attentionCount":0,"software":[]})",
       "error: unknown variant `Critical`, expected one of `ok`, `warning`, `critical` at line 1 column 55"},
  });
}

TEST(RecordRead, Timestamps) {
  // Date-times may use a space separator and an offset, and they are kept in UTC: 15:30:00+07:00
  // becomes 08:30:00Z, which is why the expected result is exactly kConsent. Text that is not a
  // date-time and any number are refused, while an optional timestamp may be null.
  run({
      {"offset converted to UTC", verdict<ConsentRecord>,
       R"({"consented":true,"consentedAt":"2026-05-01 15:30:00+07:00","consentVersion":"1","locale":"vi"})", kConsent},
      {"not a date-time", verdict<ConsentRecord>,
       R"({"consented":true,"consentedAt":"yesterday","consentVersion":"1","locale":"vi"})",
       "error: input contains invalid characters at line 1 column 43"},
      {"a number", verdict<ConsentRecord>,
       R"({"consented":true,"consentedAt":1777624200,"consentVersion":"1","locale":"vi"})",
       "error: invalid type: integer `1777624200`, expected an RFC 3339 date and time string at line 1 column 42"},
      {"optional timestamp null", verdict<AgentState>,
       R"({"diagnostics_enabled":true,"notifications_muted_until":null})",
       R"({"last_scan":null,"last_telemetry_payload":null,"diagnostics_enabled":true,"notifications_muted_until":null,"enrolment":null,"last_telemetry_status":null,"anonymize_username":true})"},
  });
}

TEST(RecordRead, ArrayForm) {
  // A record read from an array takes its values by position. How many leading values each type
  // needs is pinned case by case: OrgConfig needs 6 of 7, AgentState 4 of 7, ScanResult 6 and
  // OsLicense 7. An extra element gives "trailing characters" at that element rather than a length
  // error. A wrong-typed first value is reported before the length. The written enrolment shows
  // only tenant_id and enrolled_at out of its four values. ScanResult's written form leaves out a
  // null osLicense, and array rows may sit inside the object form.
  run({
      {"all values", verdict<ConsentRecord>, R"([true,"2026-05-01T08:30:00Z","1","vi"])", kConsent},
      {"one short", verdict<ConsentRecord>, R"([true,"2026-05-01T08:30:00Z","1"])",
       "error: invalid length 3, expected struct ConsentRecord with 4 elements at line 1 column 33"},
      {"one too many", verdict<ConsentRecord>, R"([true,"2026-05-01T08:30:00Z","1","vi",0])",
       "error: trailing characters at line 1 column 39"},
      {"empty", verdict<ConsentRecord>, "[]",
       "error: invalid length 0, expected struct ConsentRecord with 4 elements at line 1 column 2"},
      {"type fault reported before the length", verdict<ConsentRecord>, R"([1])",
       "error: invalid type: integer `1`, expected a boolean at line 1 column 2"},
      {"org config without backendUrl", verdict<OrgConfig>, R"(["A","i","d",null,"1",false])",
       R"({"name":"A","itEmail":"i","dpoEmail":"d","logoUrl":null,"consentVersion":"1","hardBlockOnDecline":false,"backendUrl":null})"},
      {"org config without logoUrl either", verdict<OrgConfig>, R"(["A","i","d",null,"1"])",
       "error: invalid length 5, expected struct OrgConfig with 7 elements at line 1 column 22"},
      {"agent state with the first four values", verdict<AgentState>, R"([null,null,false,null])",
       R"({"last_scan":null,"last_telemetry_payload":null,"diagnostics_enabled":false,"notifications_muted_until":null,"enrolment":null,"last_telemetry_status":null,"anonymize_username":true})"},
      {"agent state with three", verdict<AgentState>, R"([null,null,false])",
       "error: invalid length 3, expected struct AgentState with 7 elements at line 1 column 17"},
      {"agent state with all seven", verdict<AgentState>,
       R"([null,{"z":1},true,"2026-05-01T08:30:00Z",["t","2026-05-01T08:30:00Z"],null,false])",
       "error: invalid length 2, expected struct EnrolmentState with 4 elements at line 1 column 70"},
      {"agent state with all seven and a full enrolment", verdict<AgentState>,
       R"([null,{"z":1},true,"2026-05-01T08:30:00Z",["dk","hs","t","2026-05-01T08:30:00Z"],null,false])",
       R"({"last_scan":null,"last_telemetry_payload":{"z":1},"diagnostics_enabled":true,"notifications_muted_until":"2026-05-01T08:30:00Z","enrolment":{"tenant_id":"t","enrolled_at":"2026-05-01T08:30:00Z"},"last_telemetry_status":null,"anonymize_username":false})"},
      {"scan without osLicense", verdict<ScanResult>, R"(["2026-05-01T08:30:00Z","ok",0,0,[]])",
       "error: invalid length 5, expected struct ScanResult with 6 elements at line 1 column 36"},
      {"scan with null osLicense", verdict<ScanResult>, R"(["2026-05-01T08:30:00Z","ok",0,0,[],null])",
       R"({"scannedAt":"2026-05-01T08:30:00Z","status":"ok","totalSoftware":0,"attentionCount":0,"software":[]})"},
      {"os licence with six values", verdict<OsLicense>, R"(["ok",null,null,null,false,null])",
       "error: invalid length 6, expected struct OsLicense with 7 elements at line 1 column 32"},
      {"array form nested in object form", verdict<ScanResult>,
       R"({"scannedAt":"2026-05-01T08:30:00Z","status":"ok","totalSoftware":1,"attentionCount":0,"software":[["a","A","V","1","2026-01-02",{"free":null}]]})",
       std::string(
           R"({"scannedAt":"2026-05-01T08:30:00Z","status":"ok","totalSoftware":1,"attentionCount":0,"software":[)") +
           kEntry + "]}"},
  });
}

TEST(RecordRead, NestingDepth) {
  // A text may hold 127 nested levels, counting the record's own object as the first. head +
  // nested(126) adds 126 arrays and is accepted, while nested(127) reaches 128. The error points
  // at the bracket that opens level 128: the k-th '[' is at head.size() + k, so that is
  // head.size() + 127. With objects, each {"a": takes 5 characters, so the 127th '{' is at
  // head.size() + 5 * 126 + 1. Levels inside the unknown key "x" still count.
  const std::string head =
      R"({"consented":true,"consentedAt":"2026-05-01T08:30:00Z","consentVersion":"1","locale":"vi","x":)";
  run({
      {"127 levels", verdict<ConsentRecord>, head + nested(126) + "}", kConsent},
      {"128 levels", verdict<ConsentRecord>, head + nested(127) + "}",
       "error: recursion limit exceeded at line 1 column " + std::to_string(head.size() + 127)},
      {"128 levels of objects", verdict<ConsentRecord>,
       [&] {
         std::string t = head;
         for (int k = 0; k < 127; ++k) t += R"({"a":)";
         return t;
       }(),
       "error: recursion limit exceeded at line 1 column " + std::to_string(head.size() + 5 * 126 + 1)},
  });
  // The limit holds for a bare value too: 127 arrays parse, and 128 fail at column 128, the 128th
  // '['.
  EXPECT_TRUE(parse_any(nested(127)));
  auto deep = parse_any(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().outermost(), "recursion limit exceeded at line 1 column 128");
  // A tree built in code is held to the same limit when read as a record.
  AnyJson v = AnyJson::array();
  // Builds 300 nested arrays in memory, with no text involved, so the limit is met only during
  // conversion and the message carries no position.
  for (int k = 0; k < 300; ++k) v = AnyJson::array({std::move(v)});
  AnyJson args = AnyJson::parse(R"({"consented":true,"consentVersion":"1","locale":"vi"})");
  args["x"] = v;
  // Even though "x" is a key ConsentInput would otherwise ignore, its depth alone fails the
  // conversion.
  auto r = from_json_value<ConsentInput>(args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "recursion limit exceeded");
}

TEST(RecordRead, ParsedValueMessagesHaveNoPosition) {
  // Errors from from_json_value carry no line or column. An array one element too long reads
  // "expected fewer elements in array" here, where from_json_text reports trailing characters
  // instead.
  run({
      {"record from a value", verdict_of_value<ConsentRecord>, kConsent, kConsent},
      {"missing field", verdict_of_value<ConsentRecord>, R"({"consented":true})", "error: missing field `consentedAt`"},
      {"wrong type", verdict_of_value<ConsentRecord>, R"({"consented":"yes"})",
       "error: invalid type: string \"yes\", expected a boolean"},
      {"array too long", verdict_of_value<ConsentRecord>, R"([true,"2026-05-01T08:30:00Z","1","vi",null])",
       "error: invalid length 5, expected fewer elements in array"},
      {"array too short", verdict_of_value<ConsentRecord>, R"([true])",
       "error: invalid length 1, expected struct ConsentRecord with 4 elements"},
      {"unknown variant", verdict_of_value<SoftwareEntry>, entry_with("status", R"("FREE")"),
       "error: unknown variant `FREE`, expected one of `licensed`, `free`, `attention`, `unknown`"},
  });
}

TEST(BackendReplies, ReadingRules) {
  // Backend replies are read leniently. Unknown keys are ignored and org_name may be absent,
  // including from a three-value array. A heartbeat reply of {} or [] gives a null remote_config,
  // and an empty or short config fills its absent fields with null. A report reply of {} or []
  // gives an empty list, but a null list is refused. Classifications may mix object and array
  // rows, and status accepts "pirated". Only text that is an object or array is a reply, and an
  // empty body is still an error.
  run({
      {"enrolment reply with an extra key and no org_name", verdict<EnrolmentResponse>,
       R"({"device_key":"dk","hmac_secret":"hs","tenant_id":"t","expires":{"in":[1]}})",
       R"({"device_key":"dk","hmac_secret":"hs","tenant_id":"t","org_name":null})"},
      {"enrolment reply with org_name", verdict<EnrolmentResponse>, R"(["dk","hs","t","Org"])",
       R"({"device_key":"dk","hmac_secret":"hs","tenant_id":"t","org_name":"Org"})"},
      {"enrolment reply without tenant_id", verdict<EnrolmentResponse>, R"({"device_key":"dk","hmac_secret":"hs"})",
       "error: missing field `tenant_id` at line 1 column 38"},
      {"enrolment reply of three values", verdict<EnrolmentResponse>, R"(["dk","hs","t"])",
       R"({"device_key":"dk","hmac_secret":"hs","tenant_id":"t","org_name":null})"},
      {"heartbeat reply {}", verdict<HeartbeatResponse>, "{}", R"({"remote_config":null})"},
      {"heartbeat reply []", verdict<HeartbeatResponse>, "[]", R"({"remote_config":null})"},
      {"heartbeat reply with null", verdict<HeartbeatResponse>, R"({"remote_config":null})",
       R"({"remote_config":null})"},
      {"heartbeat reply with an empty config", verdict<HeartbeatResponse>, R"({"remote_config":{}})",
       R"({"remote_config":{"org_name":null,"backend_url":null}})"},
      {"heartbeat reply with a short config array", verdict<HeartbeatResponse>, R"([["Org"]])",
       R"({"remote_config":{"org_name":"Org","backend_url":null}})"},
      {"heartbeat reply with a pushed address", verdict<HeartbeatResponse>,
       R"({"remote_config":{"backend_url":"https://n.example","org_name":null,"ttl":5}})",
       R"({"remote_config":{"org_name":null,"backend_url":"https://n.example"}})"},
      {"heartbeat reply as text", verdict<HeartbeatResponse>, R"("ok")",
       "error: invalid type: string \"ok\", expected struct HeartbeatResponse at line 1 column 4"},
      {"empty reply body", verdict<HeartbeatResponse>, "", "error: EOF while parsing a value at line 1 column 0"},
      {"report reply {}", verdict<ReportResponse>, "{}", R"({"classifications":[]})"},
      {"report reply []", verdict<ReportResponse>, "[]", R"({"classifications":[]})"},
      {"report reply with null", verdict<ReportResponse>, R"({"classifications":null})",
       "error: invalid type: null, expected a sequence at line 1 column 23"},
      {"classification with an extra key", verdict<ReportResponse>,
       R"({"classifications":[{"id":"a","status":"pirated","why":"list"},["b","free"]]})",
       R"({"classifications":[{"id":"a","status":"pirated"},{"id":"b","status":"free"}]})"},
      {"classification without status", verdict<ReportResponse>,
       R"({"classifications":[{"id":"a","status":"free"},{"id":"b"}]})",
       "error: missing field `status` at line 1 column 57"},
  });
}

}  // namespace
}  // namespace korvane::config
