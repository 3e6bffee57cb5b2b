#include "platform/plist.hpp"

#include <cstdint>
#include <limits>

#include <plist/plist.h>

#include "platform/atomic_file.hpp"

namespace korvane::platform {

void Plist::Free::operator()(void* node) const {
  plist_free(static_cast<plist_t>(node));
}

std::optional<Plist> Plist::parse(std::string_view bytes) {
  // The system's own tools read a text property list that begins with a UTF-8 byte-order mark.
  constexpr std::string_view kBom = "\xef\xbb\xbf";
  if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  return Plist(root);
}

std::optional<Plist> Plist::load(const std::filesystem::path& path) {
  // The parser takes a 32-bit length.
  auto data = read_file(path, std::numeric_limits<uint32_t>::max());
  if (!data) return std::nullopt;
  return parse(*data);
}

std::optional<std::string> Plist::string_value(const std::string& key) const {
  auto root = static_cast<plist_t>(root_.get());
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  plist_t item = plist_dict_get_item(root, key.c_str());
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  if (!text) return std::nullopt;
  return std::string(text, static_cast<size_t>(length));
}

}  // namespace korvane::platform
