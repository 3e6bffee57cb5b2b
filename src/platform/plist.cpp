#include "platform/plist.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <plist/plist.h>

#include "platform/atomic_file.hpp"
#include "platform/plist_xml.hpp"

namespace korvane::platform {

// The document and what our reader found in it; the items point into `bytes` and `arena`.
struct Plist::TopLevel {
  std::string bytes;
  std::string arena;
  std::vector<xml::TopLevelItem> items;
};

void Plist::Free::operator()(void* node) const {
  plist_free(static_cast<plist_t>(node));
}

Plist::Plist(void* root) : root_(root) {}
Plist::Plist(std::unique_ptr<TopLevel> top) : top_(std::move(top)) {}
Plist::Plist(Plist&&) noexcept = default;
Plist& Plist::operator=(Plist&&) noexcept = default;
Plist::~Plist() = default;

namespace {

constexpr std::string_view kBom = "\xef\xbb\xbf";
constexpr std::string_view kBinaryMagic = "bplist00";

// The system's own tools read a text property list that begins with a UTF-8 byte-order mark.
std::string_view without_bom(std::string_view bytes) {
  if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
  return bytes;
}

}  // namespace

std::optional<Plist> Plist::parse_owned(std::string owned) {
  std::string_view bytes = without_bom(owned);
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  if (bytes.substr(0, kBinaryMagic.size()) != kBinaryMagic && bytes.front() == '<') {
    auto top = std::make_unique<TopLevel>();
    const size_t offset = static_cast<size_t>(bytes.data() - owned.data());
    top->bytes = std::move(owned);  // the buffer moves with its contents; no view points into it yet
    bytes = std::string_view(top->bytes).substr(offset);
    top->items.reserve(32);
    if (xml::read_top_level(bytes, top->arena, top->items)) return Plist(std::move(top));
    owned = std::move(top->bytes);
    bytes = std::string_view(owned).substr(offset);
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  return Plist(root);
}

std::optional<Plist> Plist::parse(std::string_view bytes) {
  return parse_owned(std::string(bytes));
}

std::optional<Plist> Plist::load(const std::filesystem::path& path) {
  auto data = read_file(path, kMaxFileBytes);
  if (!data) return std::nullopt;
  return parse_owned(std::move(*data));
}

std::optional<std::string_view> Plist::string_view_value(std::string_view key) const {
  // Keys are C strings to the library: a key with a NUL in it is looked up up to the NUL.
  key = key.substr(0, key.find('\0'));
  if (top_) {
    // A key given twice keeps its last value, as in the library's dictionaries.
    for (auto it = top_->items.rbegin(); it != top_->items.rend(); ++it) {
      if (it->key == key) return it->is_string ? std::optional<std::string_view>(it->text) : std::nullopt;
    }
    return std::nullopt;
  }
  auto root = static_cast<plist_t>(root_.get());
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  const std::string k(key);
  plist_t item = plist_dict_get_item(root, k.c_str());
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  if (!text) return std::nullopt;
  return std::string_view(text, static_cast<size_t>(length));
}

std::optional<std::string> Plist::string_value(const std::string& key) const {
  auto v = string_view_value(key);
  if (!v) return std::nullopt;
  return std::string(*v);
}

}  // namespace korvane::platform
