/*
 * Finds an embedded asset by exact key with a linear scan, returning the first match.
 */
#include "shell/app_context.hpp"

namespace korvane::shell {

const AssetEntry* AssetTable::find(std::string_view key) const {
  for (size_t i = 0; i < count; ++i) {
    if (entries[i].key == key) return &entries[i];
  }
  return nullptr;
}

}  // namespace korvane::shell
