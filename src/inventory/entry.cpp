/*
 * Provides helpers that turn raw facts about installed software into display fields: a vendor name
 * from a bundle identifier, an install date from a creation time, and a file name's extension and
 * stem. It also sorts entries by their lower-cased names. The date helper uses the same
 * March-based day-count algorithm as the timestamp code, but it clamps to 1970 and later, so no
 * negative arithmetic is needed.
 */
#include "inventory/entry.hpp"

#include <algorithm>

#include "util/unicode.hpp"

namespace korvane::inventory {

std::string vendor_for(std::string_view bundle_id) {
  const size_t first = bundle_id.find('.');
  // "com" has no dot and "com..tool" has an empty second part, so both give a dash.
  // "com.acme.tool" gives "Acme".
  if (first == std::string_view::npos) return "\u2014";
  std::string_view rest = bundle_id.substr(first + 1);
  std::string_view second = rest.substr(0, rest.find('.'));
  if (second.empty()) return "\u2014";
  return util::upper_first_full(second);
}

std::string install_date_for(std::optional<int64_t> birth_seconds) {
  constexpr const char* kEpochDate = "1970-01-01";
  if (!birth_seconds) return kEpochDate;
  // A creation time before 1970 is clamped to the epoch, which gives "1970-01-01".
  const int64_t secs = std::max<int64_t>(*birth_seconds, 0);
  // Civil date from a day count (proleptic Gregorian), days since 1970-01-01.
  const int64_t z = secs / 86400 + 719468;
  // z is never negative after the clamp, so plain division already floors here.
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year > 9999) return kEpochDate;
  // put writes digits from the right end of each field and keeps the template's zeros on the left.
  // For 2024-03-05, put(7, 3) writes '3' at index 6 and leaves index 5 as '0'.
  std::string out = "0000-00-00";
  auto put = [&out](size_t end, int64_t v) {
    for (size_t i = end; v > 0; v /= 10) out[--i] = static_cast<char>('0' + v % 10);
  };
  put(4, year);
  put(7, month);
  put(10, day);
  return out;
}

std::optional<std::string_view> file_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // ".profile" has only a leading dot, so it has no extension. "a." gives an empty extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view file_stem(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::vector<std::string> sort_by_name(std::vector<config::SoftwareEntry>& entries) {
  struct Keyed {
    std::string key;
    size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  // The original index is kept so that each entry is moved exactly once after sorting.
  for (size_t i = 0; i < entries.size(); ++i) keyed.push_back({util::to_lower_full(entries[i].name), i});
  // std::string compares as unsigned bytes, shorter first on a common prefix.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<config::SoftwareEntry> sorted;
  sorted.reserve(entries.size());
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (auto& k : keyed) {
    sorted.push_back(std::move(entries[k.index]));
    keys.push_back(std::move(k.key));
  }
  // Replaces the caller's vector. The moved-from originals are discarded.
  entries = std::move(sorted);
  return keys;
}

}  // namespace korvane::inventory
