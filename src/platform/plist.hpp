#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::platform {

// A property list read from XML or binary form.
class Plist {
 public:
  // A larger file is not read: an Info.plist is a few kilobytes.
  static constexpr size_t kMaxFileBytes = size_t{8} << 20;
  // None when the file is not a regular file, cannot be read or holds no property list.
  static std::optional<Plist> load(const std::filesystem::path& path);
  // None when the bytes hold no property list. One UTF-8 byte-order mark at the start is skipped.
  static std::optional<Plist> parse(std::string_view bytes);

  Plist(Plist&&) noexcept;
  Plist& operator=(Plist&&) noexcept;
  ~Plist();

  // The text of a string value under a key of the top-level dictionary; none when the root is not
  // a dictionary, the key is absent or its value is not a string.
  [[nodiscard]] std::optional<std::string> string_value(const std::string& key) const;
  // The same text, viewed in place; valid while this object lives.
  [[nodiscard]] std::optional<std::string_view> string_view_value(std::string_view key) const;

 private:
  struct Free {
    void operator()(void* node) const;
  };
  struct TopLevel;
  static std::optional<Plist> parse_owned(std::string bytes);
  explicit Plist(void* root);
  explicit Plist(std::unique_ptr<TopLevel> top);
  // Most XML documents are read by our own reader (top_); the rest by the library (root_).
  std::unique_ptr<void, Free> root_;
  std::unique_ptr<TopLevel> top_;
};

}  // namespace korvane::platform
