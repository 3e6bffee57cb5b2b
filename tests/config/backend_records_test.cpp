/*
 * These tests check the JSON of backend request bodies. A record's own text keeps keys in
 * declaration order and leaves out absent optional members. The generic AnyJson copy, written by
 * write_compact or write_pretty, sorts keys by bytes at every level. The strict parse_any reader
 * rejects duplicate keys and trailing text, and it reports the line and column.
 */
#include <string>

#include <gtest/gtest.h>

#include "config/json.hpp"
#include "samples.hpp"

namespace korvane::config {
namespace {

TEST(BackendBodies, AbsentValuesLeaveTheirKeysOut) {
  SystemInfo bare{"mac-01", std::nullopt, "macOS", "14.5", std::nullopt, std::nullopt, std::nullopt};
  // The nullopt username, architecture, domain and licence members produce no keys at all, not
  // nulls.
  EXPECT_EQ(to_json_compact(bare), R"({"hostname":"mac-01","os":"macOS","os_version":"14.5"})");

  Verdict v{VerdictSoftware{"com.tool.x", "Tool X", std::nullopt, std::nullopt, std::nullopt}, "pirated", std::nullopt};
  EXPECT_EQ(to_json_compact(v), R"({"software":{"id":"com.tool.x","name":"Tool X"},"status":"pirated"})");
  // An empty vector is present rather than absent, so it is written as "signals":[].
  v.signals = std::vector<std::string>{};
  EXPECT_EQ(to_json_compact(v), R"({"software":{"id":"com.tool.x","name":"Tool X"},"status":"pirated","signals":[]})");
}

TEST(BackendBodies, FullBodiesInTableOrder) {
  // Expected texts follow each record's declared member order, with nested system and os_license
  // objects written in their own order.
  EXPECT_EQ(
      to_json_compact(EnrolmentRequest{"KEY", samples::system_info(), "1.4.0"}),
      R"({"enrollment_key":"KEY","system":{"hostname":"mac-01","username":"3f2a","os":"macOS","os_version":"14.5",)"
      R"("architecture":"x86_64","domain":"corp.example","os_license":{"status":"licensed","edition":"macOS 14.5",)"
      R"("channel":"retail","genuine":true,"suspicious":false,"detail":"Giấy phép hợp lệ \"OEM\"\n/ok",)"
      R"("signals":["sip:enabled","serial:present"]}},"agent_version":"1.4.0"})");
  HeartbeatRequest hb{"1.4.0", SystemInfo{"h", std::nullopt, "macOS", "14.5", "arm64", std::nullopt, std::nullopt},
                      Timestamp::from_unix(1'777'624'200, 120'000'000), 0};
  EXPECT_EQ(
      to_json_compact(hb),
      R"({"agent_version":"1.4.0","system":{"hostname":"h","os":"macOS","os_version":"14.5","architecture":"arm64"},)"
      R"("at":"2026-05-01T08:30:00.120Z","queue_depth":0})");
  // scan_duration_ms of 5000000000 is above the 32-bit range and must be written as a plain
  // integer.
  EXPECT_EQ(
      to_json_compact(samples::report()),
      R"({"agent_version":"1.4.0","system":{"hostname":"mac-01","username":"3f2a","os":"macOS","os_version":"14.5",)"
      R"("architecture":"x86_64","domain":"corp.example","os_license":{"status":"licensed","edition":"macOS 14.5",)"
      R"("channel":"retail","genuine":true,"suspicious":false,"detail":"Giấy phép hợp lệ \"OEM\"\n/ok",)"
      R"("signals":["sip:enabled","serial:present"]}},"scanned_at":"2026-05-01T08:30:00Z","verdicts":[)"
      R"({"software":{"id":"com.example.app","name":"Example","vendor":"Example Inc.","version":"1.2.3",)"
      R"("install_date":"2026-01-02"},"status":"licensed","signals":["list:licensed"]},)"
      R"({"software":{"id":"com.tool.x","name":"Tool X"},"status":"pirated"}],)"
      R"("tally":{"total":2,"licensed":1,"free":0,"pirated":1,"unknown":0},"scan_duration_ms":5000000000})");
}

TEST(BackendBodies, StoredCopyHasItsKeysInByteOrderAtEveryLevel) {
  const AnyJson stored = to_json_value(samples::report());
  EXPECT_EQ(
      write_compact(stored),
      R"({"agent_version":"1.4.0","scan_duration_ms":5000000000,"scanned_at":"2026-05-01T08:30:00Z",)"
      R"("system":{"architecture":"x86_64","domain":"corp.example","hostname":"mac-01","os":"macOS",)"
      R"("os_license":{"channel":"retail","detail":"Giấy phép hợp lệ \"OEM\"\n/ok","edition":"macOS 14.5",)"
      R"("genuine":true,"signals":["sip:enabled","serial:present"],"status":"licensed","suspicious":false},)"
      R"("os_version":"14.5","username":"3f2a"},"tally":{"free":0,"licensed":1,"pirated":1,"total":2,"unknown":0},)"
      R"("verdicts":[{"signals":["list:licensed"],"software":{"id":"com.example.app","install_date":"2026-01-02",)"
      R"("name":"Example","vendor":"Example Inc.","version":"1.2.3"},"status":"licensed"},)"
      R"({"software":{"id":"com.tool.x","name":"Tool X"},"status":"pirated"}]})");
  // The integer stays an integer through the copy, also past 32 bits.
  EXPECT_TRUE(stored["scan_duration_ms"].is_number_unsigned());

  // Kept in the agent state, the copy goes to the file and back unchanged.
  AgentState a;
  a.last_telemetry_payload = stored;
  auto back = from_json_text<AgentState>(to_json_pretty(a));
  ASSERT_TRUE(back);
  EXPECT_EQ(write_compact(*back->last_telemetry_payload), write_compact(stored));
  // The pretty text shows the payload nested with its sorted keys, and the large integer
  // unchanged.
  EXPECT_NE(to_json_pretty(a).find("  \"last_telemetry_payload\": {\n    \"agent_version\": \"1.4.0\",\n"
                                   "    \"scan_duration_ms\": 5000000000,\n"),
            std::string::npos);
}

TEST(AnyJson, WritersAndStrictParse) {
  // Surrounding white space is accepted. The empty key sorts before all others.
  auto v = parse_any(R"( {"b":[1,-2,2.5,true,null,"x"],"a":{},"":[]} )");
  ASSERT_TRUE(v) << v.error().chain();
  EXPECT_EQ(write_compact(*v), R"({"":[],"a":{},"b":[1,-2,2.5,true,null,"x"]})");
  EXPECT_EQ(write_pretty(*v),
            "{\n  \"\": [],\n  \"a\": {},\n  \"b\": [\n    1,\n    -2,\n    2.5,\n    true,\n"
            "    null,\n    \"x\"\n  ]\n}");
  auto dup = parse_any(R"({"a":1,"a":1})");
  ASSERT_FALSE(dup);
  // Column 10 is the closing quote of the second "a" key, where the duplicate is detected.
  EXPECT_EQ(dup.error().outermost(), "duplicate field `a` at line 1 column 10");
  auto trailing = parse_any("1 2");
  ASSERT_FALSE(trailing);
  // Column 3 is the "2" after the first complete value.
  EXPECT_EQ(trailing.error().outermost(), "trailing characters at line 1 column 3");
  // Keys sort by their bytes: upper case before lower case, ASCII before other letters.
  auto keys = parse_any(R"({"é":1,"b":2,"B":3,"a":4})");
  ASSERT_TRUE(keys);
  // "é" begins with a byte above 0x7F, so it sorts after every ASCII key.
  EXPECT_EQ(write_compact(*keys), R"({"B":3,"a":4,"b":2,"é":1})");
}

}  // namespace
}  // namespace korvane::config
