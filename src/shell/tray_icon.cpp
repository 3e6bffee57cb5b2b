/*
 * Changes a tray icon by id on the main thread and keeps a copy of each change in the host's tray
 * record, which config() returns. tray_op finds the native tray and fails when the id names none.
 * update_tray then writes the stored TrayConfig under host.mu. Event handlers go straight into
 * that record under the same lock.
 */
#include <functional>
#include <mutex>

#include "shell/app.hpp"
#include "shell/host.hpp"

namespace korvane::shell {

using detail::Host;
using detail::host_of;
using detail::no_tray;

namespace {

// The native tray is looked up inside the main-thread call, so the lookup and op see the same
// tray.
template <typename Op>
util::Status tray_op(const std::shared_ptr<AppCore>& core, const std::string& id, Op op) {
  App app(core);
  return app.on_main([&]() -> util::Status {
    auto& host = host_of(core);
    NativeTray* tray = host.native_tray(id);
    if (!tray) return util::fail(no_tray(id));
    return op(host, *tray);
  });
}

// A record missing from host.trays is passed over without error, so the native change stands
// unrecorded.
void update_tray(Host& host, const std::string& id, const std::function<void(TrayConfig&)>& change) {
  std::lock_guard lock(host.mu);
  auto it = host.trays.find(id);
  if (it != host.trays.end()) change(it->second.config);
}

}  // namespace

util::Status TrayIcon::set_icon(const RgbaImage& image, bool as_template) const {
  // A buffer that is not width × height RGBA bytes is refused before the main thread is reached: a
  // 16x16 image needs 16*16*4 = 1024 bytes. Width is widened to size_t before multiplying.
  if (image.pixels.size() != size_t{image.width} * image.height * 4) {
    return util::fail(util::Error::format("tray image of {}x{} needs {} bytes, has {}", image.width, image.height,
                                          size_t{image.width} * image.height * 4, image.pixels.size()));
  }
  return tray_op(core_, id_, [&](Host& host, NativeTray& tray) -> util::Status {
    KORVANE_CHECK(tray.set_icon(image, as_template));
    // The config is written after the native call, so config() reflects what was last sent.
    update_tray(host, id_, [&](TrayConfig& c) {
      c.icon = image;
      c.icon_as_template = as_template;
    });
    return {};
  });
}

util::Status TrayIcon::set_tooltip(std::optional<std::string> tooltip) const {
  return tray_op(core_, id_, [&](Host& host, NativeTray& tray) -> util::Status {
    KORVANE_CHECK(tray.set_tooltip(tooltip));
    update_tray(host, id_, [&](TrayConfig& c) { c.tooltip = tooltip; });
    return {};
  });
}

util::Status TrayIcon::set_menu(std::vector<MenuItem> menu) const {
  for (const auto& item : menu) {
    // Separators may have an empty id; any other item without one fails the whole menu before
    // anything is sent.
    if (!item.separator && item.id.empty()) return util::fail("a menu item needs an id");
  }
  return tray_op(core_, id_, [&](Host& host, NativeTray& tray) -> util::Status {
    KORVANE_CHECK(tray.set_menu(menu));
    update_tray(host, id_, [&](TrayConfig& c) { c.menu = menu; });
    return {};
  });
}

util::Status TrayIcon::set_show_menu_on_left_click(bool on_left_click) const {
  return tray_op(core_, id_, [&](Host& host, NativeTray& tray) -> util::Status {
    KORVANE_CHECK(tray.set_menu_on_left_click(on_left_click));
    update_tray(host, id_, [&](TrayConfig& c) { c.menu_on_left_click = on_left_click; });
    return {};
  });
}

// The handler is stored under host.mu without going to the main thread; an unknown id discards it.
void TrayIcon::on_tray_event(TrayEventHandler handler) const {
  auto& host = host_of(core_);
  std::lock_guard lock(host.mu);
  auto it = host.trays.find(id_);
  if (it != host.trays.end()) it->second.on_tray = std::move(handler);
}

void TrayIcon::on_menu_event(MenuEventHandler handler) const {
  auto& host = host_of(core_);
  std::lock_guard lock(host.mu);
  auto it = host.trays.find(id_);
  if (it != host.trays.end()) it->second.on_menu = std::move(handler);
}

TrayConfig TrayIcon::config() const {
  auto& host = host_of(core_);
  std::lock_guard lock(host.mu);
  auto it = host.trays.find(id_);
  // An unknown id yields a default TrayConfig, not an error.
  return it == host.trays.end() ? TrayConfig{} : it->second.config;
}

}  // namespace korvane::shell
