/*
 * Builds the tray menu, and through setup_tray gives the icon "main" its menu, image, tooltip and
 * click behaviour before registering the two handlers. After that, icon clicks go to
 * handle_tray_icon_event and menu choices to handle_tray_menu_event. The handlers only ever show
 * the main window, start a rescan, send a navigation event or exit.
 */
#include "tray_menu/menu.hpp"
#include "consent/consent.hpp"

#include <nlohmann/json.hpp>

#include "agent/agent.hpp"
#include "app_windows/app_windows.hpp"
#include "context/context.hpp"
#include "tray/status_icon.hpp"

namespace korvane::tray {

std::vector<shell::MenuItem> tray_menu() {
  return {
      shell::MenuItem::item(kMenuOpen, "Mở Korvane"),     shell::MenuItem::item(kMenuScan, "Quét lại"),
      shell::MenuItem::item(kMenuAbout, "Giới thiệu"),    shell::MenuItem::make_separator(),
      shell::MenuItem::item(kMenuQuit, "Thoát (chỉ IT)"),
  };
}

util::Status setup_tray(const shell::App& app) {
  auto icon = app.tray_by_id(context::kTrayId);
  // Without the declared icon nothing is set up, and the error names kTrayId.
  if (!icon) return util::fail(util::Error::format("no tray icon with id \"{}\" is declared", context::kTrayId));
  KORVANE_CHECK(icon->set_menu(tray_menu()));
  // Starts at the Ok level as a template image; update_tray_icon later replaces it as a
  // non-template image.
  KORVANE_CHECK(icon->set_icon(load_tray_icon(app, config::ScanStatus::Ok), /*as_template=*/true));
  KORVANE_CHECK(icon->set_tooltip(std::string(kTrayTooltip)));
  KORVANE_CHECK(icon->set_show_menu_on_left_click(false));
  // The handlers come after every setter, so a setter that fails leaves the icon without handlers.
  icon->on_tray_event(handle_tray_icon_event);
  icon->on_menu_event(handle_tray_menu_event);
  return {};
}

void handle_tray_icon_event(const shell::App& app, const shell::TrayIconEvent& event) {
  // Only a click of the left button, once released, qualifies; every other event does nothing
  // here.
  if (event.kind == shell::TrayEventKind::click && event.button == shell::MouseButton::left &&
      event.button_state == shell::ButtonState::up) {
    util::ignore_result(app_windows::show_main_window(app));
  }
}

void handle_tray_menu_event(const shell::App& app, const shell::MenuEvent& event) {
  const std::string& id = event.item_id;
  if (id == kMenuOpen) {
    util::ignore_result(app_windows::show_main_window(app));
  } else if (id == kMenuScan) {
    // Without current consent the choice does nothing. The scan runs as a runtime task, with `app`
    // captured by value, so it does not block the handler.
    if (consent::has_current_consent(app)) app.runtime().spawn([app] { rescan_from_tray(app); });
  } else if (id == kMenuAbout) {
    util::ignore_result(app_windows::show_main_window(app));
    // A main window this choice has just built is still loading its page; the event waits for it.
    util::ignore_result(app.emit_to_or_keep(app_windows::kMainWindow, "navigate", "help"));
  } else if (id == kMenuQuit) {
    // Exit code 0, the same code as a normal quit.
    app.exit(0);
  }
}

void rescan_from_tray(const shell::App& app) {
  agent::run_scan_pipeline(app);
}

}  // namespace korvane::tray
