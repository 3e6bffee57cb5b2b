/*
 * Checks format_timestamp, format_timestamp_offset and format_date against fixed UTC texts, and
 * checks parse_timestamp against accepted and rejected RFC 3339 spellings. Each formatted case is
 * parsed back and must give the same seconds and nanoseconds. Each rejection is matched by the
 * outermost message of its error chain.
 */
#include "config/timestamp.hpp"

#include <ctime>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace korvane::config {
namespace {

// 2026-05-01T08:30:00Z
constexpr int64_t kMay1 = 1'777'624'200;

struct FormatCase {
  Timestamp t;
  const char* text;
};

// The fraction uses zero, three, six or nine digits, the fewest that hold the nanoseconds exactly:
// 120'000'000 gives ".120", 250'000 gives ".000250" and 1 gives ".000000001". Negative seconds
// count back from the epoch, so -1 with half a second is 23:59:59.500 on the day before. Years
// past 9999 get a "+" and a fifth digit, and year -1 is written "-0001".
TEST(TimestampFormat, FractionWidthFollowsTheNanoseconds) {
  const FormatCase cases[] = {
      {{kMay1, 0}, "2026-05-01T08:30:00Z"},
      {{kMay1, 120'000'000}, "2026-05-01T08:30:00.120Z"},
      {{kMay1, 250'000}, "2026-05-01T08:30:00.000250Z"},
      {{kMay1, 123'456'789}, "2026-05-01T08:30:00.123456789Z"},
      {{kMay1, 1}, "2026-05-01T08:30:00.000000001Z"},
      {{kMay1, 999'000'000}, "2026-05-01T08:30:00.999Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 500'000'000}, "1969-12-31T23:59:59.500Z"},
      {{951'782'400, 0}, "2000-02-29T00:00:00Z"},
      {{253'402'300'799, 0}, "9999-12-31T23:59:59Z"},
      {{253'402'300'800, 0}, "+10000-01-01T00:00:00Z"},
      {{-62'167'219'200, 0}, "0000-01-01T00:00:00Z"},
      {{-62'167'219'201, 0}, "-0001-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_timestamp(c.t), c.text) << c.t.seconds << "." << c.t.nanos;
    // Every formatted text has to parse back to the very same value, including the signed and
    // five-digit years.
    auto back = parse_timestamp(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().chain();
    EXPECT_EQ(*back, c.t) << c.text;
  }
}

TEST(TimestampFormat, OffsetVariantAndDate) {
  EXPECT_EQ(format_timestamp_offset({kMay1, 120'000'000}), "2026-05-01T08:30:00.120+00:00");
  EXPECT_EQ(format_timestamp_offset({kMay1, 0}), "2026-05-01T08:30:00+00:00");
  // kMay1 plus 15 h 29 min is 23:59 UTC, which is still the first of May.
  EXPECT_EQ(format_date({kMay1 + 15 * 3600 + 29 * 60, 0}), "2026-05-01");
  EXPECT_EQ(format_date({-1, 0}), "1969-12-31");
  EXPECT_EQ(format_date({253'402'300'800, 0}), "+10000-01-01");
}

TEST(TimestampFormat, IgnoresTheProcessTimeZone) {
  // Asia/Ho_Chi_Minh is seven hours ahead of UTC, so a local-time formatter would print 15:30.
  // tzset makes the C library read the new TZ before any formatting happens.
  testing::ScopedEnv tz("TZ", "Asia/Ho_Chi_Minh");
  tzset();
  EXPECT_EQ(format_timestamp({kMay1, 0}), "2026-05-01T08:30:00Z");
  EXPECT_EQ(format_date({kMay1 + 16 * 3600, 0}), "2026-05-02");
}

struct ParseCase {
  const char* text;
  Timestamp want;
};

// Offsets are subtracted to reach UTC: 03:00 at -05:30 is 08:30Z, and 00:00:00.5 on the second at
// +15:30 is 08:30:00.5 on the first. Fractions longer than nine digits are cut, not rounded. The
// leap second 23:59:60 lands on the following midnight, 1'777'593'600, which is kMay1 minus 30'600
// seconds.
TEST(TimestampParse, AcceptsEveryRfc3339Spelling) {
  const ParseCase cases[] = {
      {"2026-05-01T08:30:00Z", {kMay1, 0}},
      {"2026-05-01 15:30:00+07:00", {kMay1, 0}},
      {"2026-05-01t08:30:00z", {kMay1, 0}},
      {"2026-05-01T08:30:00UTC", {kMay1, 0}},
      {"2026-05-01T08:30:00uTc", {kMay1, 0}},
      {"2026-05-01T03:00:00-05:30", {kMay1, 0}},
      {"2026-05-01T08:30:00+00:00", {kMay1, 0}},
      {"2026-05-01T08:30:00-00:00", {kMay1, 0}},
      {"2026-05-01T08:30:00.1Z", {kMay1, 100'000'000}},
      {"2026-05-01T08:30:00.000250Z", {kMay1, 250'000}},
      {"2026-05-01T08:30:00.1234567891234Z", {kMay1, 123'456'789}},
      {"2026-05-02T00:00:00.5+15:30", {kMay1, 500'000'000}},
      {"2026-04-30T23:59:60Z", {1'777'593'600, 0}},
      {"2024-02-29T00:00:00Z", {1'709'164'800, 0}},
  };
  for (const auto& c : cases) {
    auto t = parse_timestamp(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().chain();
    EXPECT_EQ(*t, c.want) << c.text;
  }
}

struct BadCase {
  const char* text;
  const char* message;
};

// The cases separate five kinds of error: a text that stops early, an unexpected character,
// characters left over, a field out of its range, and a date that does not exist, such as 29
// February 2025. A year of five or more digits needs a leading "+". With the "+", a year pushed
// past the supported range, even by an offset, is out of range.
TEST(TimestampParse, RejectsWithTheCause) {
  const BadCase cases[] = {
      {"", "premature end of input"},
      {"2026-05-01", "premature end of input"},
      {"2026-05-01T08:30", "premature end of input"},
      {"2026-05-01T08:30:00", "premature end of input"},
      {"2026-05-01T08:30:00.", "premature end of input"},
      {"2026-05-01T08:30:00.Z", "input contains invalid characters"},
      {"2026-05-01X08:30:00Z", "input contains invalid characters"},
      {"2026-5-01T08:30:00Z", "input contains invalid characters"},
      {"2026-05-01T08:30:00+0700", "input contains invalid characters"},
      {"2026-05-01T08:30:00+07", "premature end of input"},
      {"2026-05-01T08:30:00 Z", "input contains invalid characters"},
      {"2026-05-01T08:30:00GMT", "input contains invalid characters"},
      {"2026-05-01T08:30:00Zx", "trailing input"},
      {"2026-05-01T08:30:00UTCx", "trailing input"},
      {"2026-13-01T08:30:00Z", "input is out of range"},
      {"2026-00-01T08:30:00Z", "input is out of range"},
      {"2026-05-01T24:00:00Z", "input is out of range"},
      {"2026-05-01T08:60:00Z", "input is out of range"},
      {"2026-05-01T08:30:61Z", "input is out of range"},
      {"2026-05-01T08:30:00+24:00", "input is out of range"},
      {"2025-02-29T00:00:00Z", "no possible date and time matching input"},
      {"2026-04-31T00:00:00Z", "no possible date and time matching input"},
      {"10000-01-01T00:00:00Z", "input contains invalid characters"},
      {"+1000000000-01-01T00:00:00Z", "input is out of range"},
      {"+999999999-12-31T23:00:00-05:00", "input is out of range"},
  };
  for (const auto& c : cases) {
    auto t = parse_timestamp(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().outermost(), c.message) << c.text;
  }
}

TEST(TimestampParse, NowRoundTrips) {
  const Timestamp now = Timestamp::now();
  // Bounds the clock only loosely: later than ten years before kMay1, with nanoseconds below one
  // second.
  EXPECT_GT(now.seconds, kMay1 - 365LL * 86400 * 10);
  EXPECT_LT(now.nanos, 1'000'000'000u);
  // Exact equality after the round trip requires the formatter to keep all nine digits whenever
  // the clock supplies them.
  auto back = parse_timestamp(format_timestamp(now));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, now);
}

}  // namespace
}  // namespace korvane::config
