// Info.plist files come from any installed application: the reader must survive every byte string.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/plist.hpp"
#include "util/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto plist = korvane::platform::Plist::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!plist) return 0;
  for (const char* key : {"CFBundleName", "CFBundleDisplayName", "CFBundleShortVersionString", "CFBundleIdentifier"}) {
    if (auto v = plist->string_value(key)) (void)korvane::util::trim_white_space(*v);
  }
  return 0;
}
