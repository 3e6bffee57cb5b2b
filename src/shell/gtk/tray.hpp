#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/backend.hpp"
#include "util/error.hpp"

namespace korvane::shell::gtk {

// A private directory for files other processes read from us (the tray images): under
// $XDG_RUNTIME_DIR when it is usable, else under the temporary directory; removed on destruction.
class RuntimeDir {
 public:
  static util::Result<std::unique_ptr<RuntimeDir>> create(const std::string& prefix);
  ~RuntimeDir();
  RuntimeDir(const RuntimeDir&) = delete;
  RuntimeDir& operator=(const RuntimeDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit RuntimeDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// One status-notifier tray icon. The protocol carries image files, not pixels: every new image
// is written under a new name so the host never reads a file that is being replaced.
class TrayIcon {
 public:
  using MenuHandler = std::function<void(const std::string& item_id)>;

  // `indicator_id` names the item on the bus; `dir` holds the image files.
  static util::Result<std::unique_ptr<TrayIcon>> create(const std::string& indicator_id, const TrayConfig& config,
                                                        const std::filesystem::path& dir, MenuHandler on_menu);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  util::Status set_icon(const RgbaImage& image);
  // The host shows the item's title as its tooltip; there is no separate tooltip.
  void set_tooltip(const std::optional<std::string>& tooltip);
  void set_menu(const std::vector<MenuItem>& menu);
  [[nodiscard]] const std::filesystem::path& icon_file() const { return icon_file_; }

 private:
  TrayIcon() = default;
  struct Native;
  std::unique_ptr<Native> native_;
  std::filesystem::path dir_;
  std::string file_stem_;
  std::filesystem::path icon_file_;
  unsigned generation_ = 0;
  MenuHandler on_menu_;
};

}  // namespace korvane::shell::gtk
