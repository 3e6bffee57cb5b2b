/*
 * Percent-encodes field values and filters mailto: links down to the fields a mail handler may
 * receive, comparing names with the ASCII case-insensitive helper.
 */
#include "util/url.hpp"

#include <algorithm>
#include <iterator>

#include "util/ascii.hpp"

namespace korvane::util {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reserves the worst case, every byte growing to three.
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (kept) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      // Encodes each byte of a multi-byte character separately: "é" (C3 A9) gives "%C3%A9", and a
      // space gives "%20".
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string mailto_for_handler(std::string_view url) {
  constexpr std::string_view kScheme = "mailto:";
  if (!equals_ascii_case_insensitive(url.substr(0, kScheme.size()), kScheme)) return std::string(url);
  std::string_view rest = url.substr(kScheme.size());
  rest = rest.substr(0, rest.find('#'));
  const size_t q = rest.find('?');
  // The scheme is always written back in lower case, whatever case it had. The address is
  // everything up to the first "?", after any fragment has been cut off at the first "#".
  std::string out = std::string(kScheme) + std::string(rest.substr(0, q));
  if (q == std::string_view::npos) return out;
  // A mail client may attach local files (attach=) or take other headers from a link.
  static constexpr std::string_view kKept[] = {"subject", "body", "cc", "bcc"};
  std::string_view query = rest.substr(q + 1);
  char separator = '?';
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A field without "=" is all name, so a bare "cc" is kept. An empty field, as between "&&",
    // has an empty name and is dropped.
    const std::string_view name = field.substr(0, field.find('='));
    if (std::none_of(std::begin(kKept), std::end(kKept),
                     [&](std::string_view k) { return equals_ascii_case_insensitive(name, k); }))
      continue;
    // The first kept field follows "?" and later ones follow "&". When every field is dropped, no
    // "?" is written: "MAILTO:a@b?attach=/x&Subject=Hi#f" gives "mailto:a@b?Subject=Hi".
    out += separator;
    out += field;
    separator = '&';
  }
  return out;
}

}  // namespace korvane::util
