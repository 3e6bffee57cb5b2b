#pragma once
// Comparisons of protocol words (URI schemes and hosts, mail-link field names, file extensions),
// which are case-insensitive in ASCII only: no locale and no Unicode case folding takes part.
#include <algorithm>
#include <string_view>

namespace korvane::util {

// Returns `c` with A-Z lowered; every other byte as it is.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns true when the two texts are equal once A-Z are lowered in both.
constexpr bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Returns true when `text` ends with `suffix`, A-Z counting as their lower-case letters.
constexpr bool ends_with_ascii_case_insensitive(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equals_ascii_case_insensitive(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace korvane::util
