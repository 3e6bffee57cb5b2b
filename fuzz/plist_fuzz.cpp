// Info.plist files come from any installed application: the reader must survive every byte string.
// Properties: both value accessors agree, and a UTF-8 byte-order mark in front of a document that
// has none changes nothing (the system's tools read such files).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/plist.hpp"
#include "util/unicode.hpp"

namespace {

constexpr const char* kKeys[] = {"CFBundleName", "CFBundleDisplayName", "CFBundleShortVersionString",
                                 "CFBundleIdentifier"};

std::optional<std::string> value_of(const korvane::platform::Plist& plist, const char* key) {
  auto owned = plist.string_value(key);
  auto viewed = plist.string_view_value(key);
  if (owned.has_value() != viewed.has_value() || (owned && *owned != *viewed)) std::abort();
  return owned;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto plist = korvane::platform::Plist::parse(input);
  const bool has_bom = input.substr(0, 3) == "\xef\xbb\xbf";
  std::optional<korvane::platform::Plist> marked;
  if (!has_bom) marked = korvane::platform::Plist::parse("\xef\xbb\xbf" + std::string(input));
  if (!has_bom && plist.has_value() != marked.has_value()) std::abort();
  if (!plist) return 0;
  for (const char* key : kKeys) {
    auto v = value_of(*plist, key);
    if (v) (void)korvane::util::trim_white_space(*v);
    if (!has_bom && v != value_of(*marked, key)) std::abort();
  }
  return 0;
}
