/*
 * Case-maps, trims and checks UTF-8 text with ICU's case maps and UTF-8 macros. Text that may be
 * invalid is first passed through utf8_lossy, which turns each maximal invalid subpart into
 * U+FFFD, so ICU's case mapping only ever sees valid input. Pure-ASCII text skips ICU and is
 * mapped byte by byte. Every case-mapping call shares one root-locale map.
 */
#include "util/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace korvane::util {
namespace {

// Opened with the empty (root) locale on first use; a function-local static is initialised once
// even when threads race, and every later call gets the same map.
const UCaseMap* root_case_map() {
  static const UCaseMap* map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return ucasemap_open("", 0, &status);
  }();
  return map;
}

// ICU's case mapping wants valid input; callers hand over texts that may not be.
std::string map_case(std::string_view in, bool upper) {
  // Made valid before anything else, so an invalid input comes back with U+FFFD in place of its
  // bad bytes.
  std::string src = utf8_lossy(in);
  const UCaseMap* cm = root_case_map();
  if (src.empty()) return src;
  // First guess at the output size, since full case mapping can lengthen text (ß becomes SS); for
  // a 10-byte text it is 10 * 3 + 16 = 46 bytes.
  std::vector<char> out(src.size() * 3 + 16);
  // At most two tries. On overflow ICU still reports the length it needs in n, so the buffer is
  // resized to n + 1 and the second try fits.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = upper ? ucasemap_utf8ToUpper(cm, out.data(), static_cast<int32_t>(out.size()), src.data(),
                                             static_cast<int32_t>(src.size()), &status)
                      : ucasemap_utf8ToLower(cm, out.data(), static_cast<int32_t>(out.size()), src.data(),
                                             static_cast<int32_t>(src.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n) + 1);
      continue;
    }
    // Any other ICU failure returns the lossy text unmapped instead of an error.
    if (U_FAILURE(status)) return src;
    return std::string(out.data(), static_cast<size_t>(n));
  }
  // Reached only when the second try also overflowed.
  return src;
}

// An empty text counts as ASCII.
bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full case mapping in the root locale changes nothing in ASCII but the 26 letters.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// ASCII text is lowered one byte at a time; anything else, including invalid bytes, goes through
// ICU.
std::string to_lower_full(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
  }
  return map_case(utf8, false);
}

// After lossy decoding, U8_NEXT moves i past the first code point, which is then always a whole
// sequence. Only that slice is upper-cased and the rest is appended as it is: "ßa" gives i = 2, so
// the result is "SS" + "a".
std::string upper_first_full(std::string_view utf8) {
  std::string src = utf8_lossy(utf8);
  if (src.empty()) return src;
  if (static_cast<unsigned char>(src[0]) < 0x80) {
    src[0] = ascii_upper(src[0]);
    return src;
  }
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(src.data(), i, static_cast<int32_t>(src.size()), c);
  (void)c;
  return map_case(std::string_view(src).substr(0, static_cast<size_t>(i)), true) + src.substr(static_cast<size_t>(i));
}

// Works on the original bytes, not a lossy copy. An invalid sequence stops the trim like any other
// non-white-space character, so bad bytes at either end are kept. A text that is all white space
// leaves begin at len, the backward loop never runs, and the result is empty.
std::string trim_white_space(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto len = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < len) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = next;
  }
  int32_t end = len;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // Passing begin as the lower bound stops U8_PREV from stepping back into the part the forward
    // loop already removed.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = prev;
  }
  return std::string(utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

// An empty text is valid. U8_NEXT sets c below zero for any ill-formed sequence.
bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto len = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

bool holds_control_or_white_space(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto len = static_cast<int32_t>(utf8.size());
  // A text too long for an int32_t length is treated as holding a control character, so it is
  // never scanned with a cut-off length.
  if (utf8.size() != static_cast<size_t>(len)) return true;
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // c < 0 is an invalid sequence, below 0x20 is C0, and 0x7f to 0x9f covers DEL and C1.
    if (c < 0 || c < 0x20 || (c >= 0x7f && c <= 0x9f) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) return true;
  }
  return false;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto len = static_cast<int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  for (int32_t i = 0; i < len;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);  // on error, i has skipped one maximal invalid subpart
    if (c < 0) {
      // Appends the three-byte UTF-8 encoding of U+FFFD, once for each invalid subpart.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace korvane::util
