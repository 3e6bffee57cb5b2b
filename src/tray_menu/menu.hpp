#pragma once
// Gives the tray icon "main" its menu and answers its clicks: the step of the setup hook that sets
// the icon up, and the two handlers the framework calls on the main thread.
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

// Returns the menu's items in order: "open", "scan", "about", a separator and "quit", each with
// its label.
std::vector<shell::MenuItem> tray_menu();

// Gives the declared tray icon "main" its menu, the "ok" image as a template image, its tooltip,
// a menu on right click only and both handlers. The first framework error is returned.
util::Status setup_tray(const shell::App& app);

// Shows the main window on a left-button release and ignores every other event, so that a
// right click is left to the menu.
void handle_tray_icon_event(const shell::App& app, const shell::TrayIconEvent& event);

// Carries out the menu item with exactly the event's id; ignores any other id.
void handle_tray_menu_event(const shell::App& app, const shell::MenuEvent& event);

// Runs one scan pipeline for the "scan" item and drops its outcome: the tray and the notification
// already show what the scan found, and a menu item has no one to answer.
void rescan_from_tray(const shell::App& app);

}  // namespace korvane::tray
