#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::platform {

// A property list read from XML or binary form.
class Plist {
 public:
  // None when the file is not a regular file, cannot be read or holds no property list.
  static std::optional<Plist> load(const std::filesystem::path& path);
  // None when the bytes hold no property list. One UTF-8 byte-order mark at the start is skipped.
  static std::optional<Plist> parse(std::string_view bytes);

  // The text of a string value under a key of the top-level dictionary; none when the root is not
  // a dictionary, the key is absent or its value is not a string.
  [[nodiscard]] std::optional<std::string> string_value(const std::string& key) const;

 private:
  struct Free {
    void operator()(void* node) const;
  };
  explicit Plist(void* root) : root_(root) {}
  std::unique_ptr<void, Free> root_;
};

}  // namespace korvane::platform
