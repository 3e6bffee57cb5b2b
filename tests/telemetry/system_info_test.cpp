/*
 * Tests how device facts become the system_info record, and how the latest telemetry outcome is
 * kept in shared agent state and saved to the state file.
 */
#include "telemetry/system_info.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/json.hpp"
#include "support/agent_fixture.hpp"
#include "support/loopback.hpp"

namespace korvane::telemetry {
namespace {

using korvane::testing::AgentFixture;

// Case does not matter for the macOS names. Anything unmatched, including the empty name, gives
// "unknown".
TEST(SystemInfo, OsFamilies) {
  const std::pair<const char*, const char*> cases[] = {
      {"Darwin", "macos"},    {"macOS", "macos"},     {"MACOS", "macos"}, {"Windows_NT", "windows"},
      {"GNU/Linux", "linux"}, {"FreeBSD", "unknown"}, {"", "unknown"},    {"DARWIN", "macos"},
  };
  for (const auto& [name, family] : cases) EXPECT_EQ(os_family(name), family) << name;
}

TEST(SystemInfo, UserNameAbsentPlainOrHashed) {
  inventory::DeviceInfo facts{"host-1", "Ngọc", "macos", "14.5"};
  auto plain = system_info_from(facts, false);
  EXPECT_EQ(plain.username, "Ngọc");
  auto hashed = system_info_from(facts, true);
  ASSERT_TRUE(hashed.username);
  // Anonymizing keeps the first 12 hex digits of the name's SHA-256, so names that differ only in
  // case hash differently.
  EXPECT_EQ(*hashed.username, korvane::testing::sha256_hex_for_test("Ngọc").substr(0, 12));
  EXPECT_THAT(*hashed.username, ::testing::MatchesRegex("[0-9a-f]{12}"));
  EXPECT_NE(*system_info_from({"h", "ngọc", "macos", "1"}, true).username, *hashed.username);
  for (bool anonymize : {false, true}) {
    // An empty user name is left out of the JSON entirely, with or without anonymizing.
    auto none = system_info_from({"h", "", "macos", "1"}, anonymize);
    EXPECT_FALSE(none.username);
    EXPECT_EQ(config::to_json_compact(none),
              R"({"hostname":"h","os":"macos","os_version":"1","architecture":"x86_64"})");
  }
  EXPECT_EQ(hashed.hostname, "host-1");
  EXPECT_EQ(hashed.os_version, "14.5");
  EXPECT_FALSE(hashed.domain);
  EXPECT_FALSE(hashed.os_license);
}

TEST(TelemetryOutcome, EachRecordReplacesTheLastAndAFailedSaveIsSilent) {
  AgentFixture f;
  record_telemetry_status(f.shared(), f.app(), "report",
                          util::Error("Couldn't connect to server").context("POST /api/v1/agents/report"));
  auto st = f.state().last_telemetry_status;
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->ok);
  EXPECT_EQ(st->detail, "POST /api/v1/agents/report: Couldn't connect to server");
  EXPECT_THAT(f.read_file("agent_state.json").value_or(""), ::testing::HasSubstr("Couldn't connect to server"));

  // The file cannot be replaced: the new record still reaches memory and nothing is logged.
  std::filesystem::remove(f.data_dir() / "agent_state.json");
  // A directory with a child, placed where the state file was, makes every save fail.
  std::filesystem::create_directories(f.data_dir() / "agent_state.json" / "x");
  f.clear_logs();
  const auto before = config::Timestamp::now();
  record_telemetry_status(f.shared(), f.app(), "heartbeat", std::nullopt);
  st = f.state().last_telemetry_status;
  EXPECT_EQ(st->op, "heartbeat");
  EXPECT_TRUE(st->ok);
  EXPECT_EQ(st->detail, "200 OK");
  EXPECT_GE(st->at, before);
  EXPECT_TRUE(f.logs().empty());
}

}  // namespace
}  // namespace korvane::telemetry
