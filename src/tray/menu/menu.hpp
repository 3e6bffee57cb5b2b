#pragma once
// The tray icon's menu and clicks: the step of the setup hook that gives the icon "main" what it
// shows and answers, and the two handlers.
#include <vector>

#include "korvane/build_settings.hpp"
#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::tray {

inline constexpr char kMenuOpen[] = "open";
inline constexpr char kMenuScan[] = "scan";
inline constexpr char kMenuAbout[] = "about";
inline constexpr char kMenuQuit[] = "quit";
inline constexpr const char* kTrayTooltip = build::kProductName;

// "open", "scan", "about", a separator, "quit", with their labels.
std::vector<shell::MenuItem> tray_menu();

// Gives the declared tray icon "main" its menu, the "ok" image as a template image, its tooltip,
// a menu on right click only and both handlers. The first framework error is returned.
util::Status setup_tray(const shell::App& app);

// A left-button release shows the main window; nothing else does anything.
void handle_tray_icon_event(const shell::App& app, const shell::TrayIconEvent& event);

// The menu's items by their exact ids; any other id does nothing.
void handle_tray_menu_event(const shell::App& app, const shell::MenuEvent& event);

// The "scan" item's task: one pipeline run, its outcome dropped.
void rescan_from_tray(const shell::App& app);

}  // namespace korvane::tray
