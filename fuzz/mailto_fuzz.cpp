// Addresses a page asks the desktop to open: the shell facility's scope and the GTK backend's
// filter of links and new browsing contexts. Neither may let through an address of another
// scheme. (The mail link's percent_encode, in util/url, gets its own property once it exists:
// its output holds only unreserved characters and "%XX", and decoding it gives the input back.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/gtk/origin.hpp"
#include "shell/open_scope.hpp"

namespace {

[[noreturn]] void fault(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n--- input\n%.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

bool ascii_word(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool scheme_is(std::string_view uri, std::string_view scheme) {
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (lower(uri[i]) != scheme[i]) return false;
  return true;
}

void check_scope(std::string_view url) {
  if (!korvane::shell::shell_scope_allows(url)) return;
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.rfind(prefix, 0) != 0) continue;
    // A word character, then at least one more character.
    if (url.size() < prefix.size() + 2) fault("scope let through an address too short", url);
    const auto first = static_cast<unsigned char>(url[prefix.size()]);
    if (first < 0x80 && !ascii_word(first)) fault("scope let through a non-word first character", url);
    return;
  }
  fault("scope let through another scheme", url);
}

void check_external(std::string_view uri) {
  if (!korvane::shell::gtk::is_openable_externally(uri)) return;
  for (std::string_view scheme : {"http", "https", "mailto", "tel"})
    if (scheme_is(uri, scheme)) return;
  fault("an address of another scheme is openable", uri);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_scope(text);
  check_external(text);
  return 0;
}
