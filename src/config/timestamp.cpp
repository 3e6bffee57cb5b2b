/*
 * Converts between a UTC instant held as signed seconds plus nanoseconds since 1970 and RFC 3339
 * text. Both directions go through the same day-count calendar helpers and the floor-dividing
 * split, so instants before 1970 and years outside 0000-9999 take the same path as ordinary ones.
 * The writers split an instant into day, second of day and nanoseconds, turn the day into a civil
 * date, and add the shortest fraction that is exact. parse_into walks the text with Scanner and
 * returns a static message or null. It checks ranges only after the whole syntax has matched. It
 * converts the local wall time to UTC and then bounds the resulting UTC year.
 */
#include "config/timestamp.hpp"

#include <chrono>

#include <fmt/format.h>

namespace korvane::config {
namespace {

// Used both to normalise nanoseconds and to split a clock reading in now().
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// Years the reader accepts for the resulting UTC instant; also bounds the arithmetic below.
constexpr int64_t kMaxYear = 999'999'999;

// The month and day here are always in range when they come from civil_from_days.
struct Civil {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Proleptic Gregorian calendar from a day count relative to 1970-01-01 and back; no library
// calls, so neither the time zone nor the locale of the process can change the result.
Civil civil_from_days(int64_t z) {
  // Shifts the count so that day 0 is 0000-03-01. Years then start in March, and a leap day falls
  // at the end of a year.
  z += 719'468;
  // 146'097 is the number of days in 400 Gregorian years. Subtracting 146'096 first makes the
  // division floor for negative counts, so z = -1 gives era -1 and not 0.
  const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  // Worked for 1970-01-01: z = 719'468, era 4, doe 135'080, yoe 369, doy 306, mp 10, d 1, m 1. The
  // year is 1969 + 1 = 1970 because January counts with the previous March-based year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so mp 0..9 is March to December and mp 10..11 is January and
  // February.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

// Inverse of civil_from_days. For 1970, 1, 1 it gives y 1969, era 4, yoe 369, doy 306, doe
// 135'080, and the result is 4 * 146'097 + 135'080 - 719'468 = 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February belong to the previous March-based year.
  y -= m <= 2 ? 1 : 0;
  // The same floor adjustment as in civil_from_days, here over years: y = -1 gives era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + static_cast<int64_t>(doe) - 719'468;
}

bool is_leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1..12 because it indexes the table. parse_into checks the range before it
  // calls this.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Floor division so that instants before 1970 land on the right day.
void split(const Timestamp& t, int64_t& days, int64_t& secs_of_day, uint32_t& nanos) {
  int64_t s = t.seconds;
  int64_t n = t.nanos;
  // nanos is unsigned, so only the overflow side needs folding. For example, seconds 5 and nanos
  // 1'500'000'000 become 6 and 500'000'000.
  if (n >= kNanosPerSecond) {  // tolerate an unnormalised value built by hand
    s += n / kNanosPerSecond;
    n %= kNanosPerSecond;
  }
  days = s / kSecondsPerDay;
  secs_of_day = s % kSecondsPerDay;
  // C++ division truncates toward zero. For s = -1 the result would be day 0 and second -1, and
  // the correction turns it into day -1 and second 86'399 (1969-12-31T23:59:59).
  if (secs_of_day < 0) {
    secs_of_day += kSecondsPerDay;
    --days;
  }
  nanos = static_cast<uint32_t>(n);
}

std::string year_text(int64_t y) {
  // Years 0..9999 are written as four digits with no sign. Any other year gets a sign and at least
  // four digits: 10000 gives "+10000" and -1 gives "-0001". parse_into reads both forms back.
  if (y >= 0 && y <= 9999) return fmt::format("{:04}", y);
  return fmt::format("{:+05}", y);
}

std::string format_with_zone(const Timestamp& t, const char* zone) {
  int64_t days = 0;
  int64_t sod = 0;
  uint32_t n = 0;
  split(t, days, sod, n);
  const Civil c = civil_from_days(days);
  std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year_text(c.year), c.month, c.day, sod / 3600,
                                (sod / 60) % 60, sod % 60);
  if (n != 0) {
    // Picks the shortest exact fraction of 3, 6 or 9 digits. For example, 120'000'000 gives
    // ".120", 1'000 gives ".000001" and 1'500 gives ".000001500". A zero fraction is left out.
    if (n % 1'000'000 == 0) {
      out += fmt::format(".{:03}", n / 1'000'000);
    } else if (n % 1'000 == 0) {
      out += fmt::format(".{:06}", n / 1'000);
    } else {
      out += fmt::format(".{:09}", n);
    }
  }
  out += zone;
  return out;
}

// A small cursor over the text being read; messages follow the date-time parser family.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  [[nodiscard]] bool at_end() const { return i_ >= s_.size(); }
  // Reads past the end if at_end() is true. Every caller checks at_end() first.
  [[nodiscard]] char peek() const { return s_[i_]; }
  void advance() { ++i_; }
  [[nodiscard]] std::string_view rest() const { return s_.substr(i_); }
  void skip(size_t n) { i_ += n; }

  // Exactly n digits.
  bool digits(size_t n, int64_t& out, const char*& err) {
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      if (at_end()) {
        err = kShort;
        return false;
      }
      const char c = peek();
      if (c < '0' || c > '9') {
        err = kInvalid;
        return false;
      }
      out = out * 10 + (c - '0');
      advance();
    }
    return true;
  }

  bool expect(char c, const char*& err) {
    if (at_end()) {
      err = kShort;
      return false;
    }
    if (peek() != c) {
      err = kInvalid;
      return false;
    }
    advance();
    return true;
  }

  // The messages are static strings, and parse_into returns them as its result. A null pointer
  // means success.
  static constexpr const char* kShort = "premature end of input";
  static constexpr const char* kInvalid = "input contains invalid characters";
  static constexpr const char* kRange = "input is out of range";
  static constexpr const char* kImpossible = "no possible date and time matching input";
  static constexpr const char* kTrailing = "trailing input";

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// ASCII-only case folding, which is enough for matching "utc".
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The field order is fixed: year, "-", month, "-", day, separator, hh:mm:ss, optional fraction,
// zone, and then the end of the text. Any syntax error is returned before the range checks, so
// "2023-13-01Tx" reports invalid characters, not out of range.
const char* parse_into(std::string_view text, Timestamp& out) {
  Scanner sc(text);
  const char* err = nullptr;

  // Year: four digits, or a sign and four or more (the form the writer gives outside 0000-9999).
  int64_t year = 0;
  bool negative = false;
  if (sc.at_end()) return Scanner::kShort;
  if (sc.peek() == '+' || sc.peek() == '-') {
    negative = sc.peek() == '-';
    sc.advance();
    size_t n = 0;
    while (!sc.at_end() && sc.peek() >= '0' && sc.peek() <= '9') {
      // At most nine digits after a sign keep the year within kMaxYear, which keeps the seconds
      // arithmetic well inside int64_t.
      if (++n > 9) return Scanner::kRange;
      year = year * 10 + (sc.peek() - '0');
      sc.advance();
    }
    // A signed year needs at least four digits. "+12" at the end of the text is premature, and
    // "+12-" is invalid.
    if (n < 4) return sc.at_end() ? Scanner::kShort : Scanner::kInvalid;
    if (negative) year = -year;
  } else if (!sc.digits(4, year, err)) {
    return err;
  }

  int64_t month = 0;
  int64_t day = 0;
  int64_t hour = 0;
  int64_t minute = 0;
  int64_t second = 0;
  if (!sc.expect('-', err) || !sc.digits(2, month, err) || !sc.expect('-', err) || !sc.digits(2, day, err)) return err;
  if (sc.at_end()) return Scanner::kShort;
  // The date and time may be separated by "T", "t" or a space.
  if (sc.peek() != 'T' && sc.peek() != 't' && sc.peek() != ' ') return Scanner::kInvalid;
  sc.advance();
  if (!sc.digits(2, hour, err) || !sc.expect(':', err) || !sc.digits(2, minute, err) || !sc.expect(':', err) ||
      !sc.digits(2, second, err))
    return err;

  int64_t nanos = 0;
  if (!sc.at_end() && sc.peek() == '.') {
    sc.advance();
    size_t n = 0;
    while (!sc.at_end() && sc.peek() >= '0' && sc.peek() <= '9') {
      // "1.5" collects 5 here, and the padding loop below scales it to 500'000'000. Digits beyond
      // nanosecond precision are dropped, not rounded.
      if (n < 9) nanos = nanos * 10 + (sc.peek() - '0');  // digits after the ninth are ignored
      ++n;
      sc.advance();
    }
    if (n == 0) return sc.at_end() ? Scanner::kShort : Scanner::kInvalid;
    for (; n < 9; ++n) nanos *= 10;
  }

  int64_t offset = 0;
  if (sc.at_end()) return Scanner::kShort;
  const char z = sc.peek();
  if (z == 'Z' || z == 'z') {
    sc.advance();
  } else if (sc.rest().size() >= 3 && ieq(sc.rest().substr(0, 3), "utc")) {
    sc.skip(3);
  } else if (z == '+' || z == '-') {
    sc.advance();
    int64_t oh = 0;
    int64_t om = 0;
    if (!sc.digits(2, oh, err) || !sc.expect(':', err) || !sc.digits(2, om, err)) return err;
    if (oh > 23 || om > 59) return Scanner::kRange;
    // For example, "+05:30" gives offset 19'800, and the UTC seconds are the local seconds minus
    // that value.
    offset = (oh * 3600 + om * 60) * (z == '-' ? -1 : 1);
  } else {
    return Scanner::kInvalid;
  }
  if (!sc.at_end()) return Scanner::kTrailing;

  // There is no lower bound check because the digit fields can never be negative. Second 60 is
  // allowed for a leap second.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return Scanner::kRange;
  // The month is known to be in range here. For example, 2023-02-29 gives kImpossible and
  // 2024-02-29 passes.
  if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) return Scanner::kImpossible;

  // A leap second (:60) is held as the first second of the next minute.
  const int64_t local =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kSecondsPerDay + hour * 3600 +
      minute * 60 + second;
  // Adding second 60 to the minute carries it into the next minute, so 23:59:60 becomes 00:00:00
  // of the next day.
  Timestamp t{local - offset, static_cast<uint32_t>(nanos)};
  int64_t days = 0;
  int64_t sod = 0;
  uint32_t n = 0;
  split(t, days, sod, n);
  const int64_t utc_year = civil_from_days(days).year;
  // The bound applies to the UTC year after the offset. A local year at the limit can pass or fail
  // depending on its offset.
  if (utc_year > kMaxYear || utc_year < -kMaxYear) return Scanner::kRange;
  // out is written only on success, so a failed parse leaves the caller's value untouched.
  out = t;
  return nullptr;
}

}  // namespace

Timestamp Timestamp::now() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  int64_t s = ns / kNanosPerSecond;
  int64_t n = ns % kNanosPerSecond;
  // The same floor correction as in split, for a clock reading before 1970.
  if (n < 0) {
    n += kNanosPerSecond;
    --s;
  }
  return {s, static_cast<uint32_t>(n)};
}

std::string format_timestamp(const Timestamp& t) {
  return format_with_zone(t, "Z");
}

std::string format_timestamp_offset(const Timestamp& t) {
  return format_with_zone(t, "+00:00");
}

std::string format_date(const Timestamp& t) {
  int64_t days = 0;
  int64_t sod = 0;
  uint32_t n = 0;
  split(t, days, sod, n);
  const Civil c = civil_from_days(days);
  return fmt::format("{}-{:02}-{:02}", year_text(c.year), c.month, c.day);
}

util::Result<Timestamp> parse_timestamp(std::string_view text) {
  Timestamp t;
  // A non-null message from parse_into becomes the failure. Null means t has been filled.
  if (const char* err = parse_into(text, t)) return util::fail(err);
  return t;
}

}  // namespace korvane::config
