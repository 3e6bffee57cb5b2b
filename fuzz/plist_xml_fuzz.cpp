// Our top-level reader for XML property lists answers only where the library agrees: whenever it
// accepts a document, the library reads it too, with the same keys and the same string values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <plist/plist.h>

#include "platform/plist_xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  std::string arena;
  std::vector<korvane::platform::xml::TopLevelItem> items;
  if (!korvane::platform::xml::read_top_level(doc, arena, items)) return 0;

  plist_t root = nullptr;
  plist_from_memory(doc.data(), static_cast<uint32_t>(doc.size()), &root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) std::abort();
  std::set<std::string> keys;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    const std::string key(it->key);
    if (!keys.insert(key).second) continue;  // an earlier duplicate: the last one counts
    plist_t item = plist_dict_get_item(root, key.c_str());
    if (!item) std::abort();
    const bool is_string = plist_get_node_type(item) == PLIST_STRING;
    if (is_string != it->is_string) std::abort();
    if (is_string) {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(item, &length);
      if (std::string_view(text, static_cast<size_t>(length)) != it->text) std::abort();
    }
  }
  if (plist_dict_get_size(root) != keys.size()) std::abort();
  plist_free(root);
  return 0;
}
