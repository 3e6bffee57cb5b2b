#pragma once
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace korvane::config {

// A UTC instant with nanosecond resolution. Seconds are signed so that years outside
// 0000-9999 can be held and written.
struct Timestamp {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  uint32_t nanos = 0;   // 0..999'999'999

  static Timestamp now();
  static Timestamp from_unix(int64_t seconds, uint32_t nanos = 0) { return {seconds, nanos}; }
  [[nodiscard]] Timestamp add_hours(int64_t hours) const { return {seconds + hours * 3600, nanos}; }
  [[nodiscard]] int64_t unix_seconds() const { return seconds; }

  // clang-tidy 14 sees a literal 0 inside the defaulted comparison.
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;  // NOLINT(modernize-use-nullptr)
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// "2026-05-01T08:30:00.120Z": fraction of 0, 3, 6 or 9 digits; signed years outside 0000-9999.
std::string format_timestamp(const Timestamp& t);
// The same with "+00:00" in place of "Z".
std::string format_timestamp_offset(const Timestamp& t);
// "%Y-%m-%d" of the UTC date.
std::string format_date(const Timestamp& t);
// Any RFC 3339 date-time with any offset; "T", "t" or a space; "Z", "z" or "UTC" in any case.
util::Result<Timestamp> parse_timestamp(std::string_view text);

}  // namespace korvane::config
