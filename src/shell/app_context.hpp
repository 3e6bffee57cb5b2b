#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::shell {

// 8-bit RGBA pixels, rows from the top, alpha not premultiplied; points at data that lives as long
// as the program (embedded at build time).
struct RgbaView {
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* pixels = nullptr;  // width * height * 4 bytes
};

struct TrayDeclaration {
  std::string id;
  RgbaView icon;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
};

// One embedded file: its path key (beginning with "/") and its bytes as one Brotli stream.
struct AssetEntry {
  std::string_view key;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

struct AssetTable {
  const AssetEntry* entries = nullptr;
  size_t count = 0;
  // nullptr when absent.
  [[nodiscard]] const AssetEntry* find(std::string_view key) const;
};

// A facility command a page may invoke, for the window labels named, from local content only.
struct Grant {
  std::string command;  // "<facility>:<operation>", e.g. "window:close", "event:listen"
  std::vector<std::string> windows;
  bool local_only = true;
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Everything the framework reads about the application, fixed when the program is built.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::string content_security_policy;
  TrayDeclaration tray;
  // Plug-in configuration by plug-in name, each a JSON object as text.
  std::vector<std::pair<std::string, std::string>> plugin_config;
  RgbaView window_icon;
  AssetTable assets;
  std::vector<Grant> grants;
};

}  // namespace korvane::shell
