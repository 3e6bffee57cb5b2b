#pragma once
// Opens the agent's two windows and decides which one the employee gets: the consent gate, and
// the framework's window and run-event callbacks.
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::app_windows {

inline constexpr char kConsentWindow[] = "consent";
inline constexpr char kMainWindow[] = "main";

// Returns the build settings of the window with that label ("consent" or "main").
shell::WindowConfig window_config(const std::string& label);

// Shows and focuses the window when it exists, else builds it; returns the framework's error when
// either fails.
util::Status show_consent_window(const shell::App& app);
util::Status show_main_window(const shell::App& app);

// Hides "main" instead of closing it, so that the tray can bring it back as it was; leaves every
// other event to the framework.
void handle_window_event(const shell::Window& window, shell::WindowEvent& event);

// Shows the main window on a re-open when consent is valid, else the consent window; lets every
// other event, exit requests included, go ahead untouched.
void handle_run_event(const shell::App& app, const shell::RunEvent& event);

}  // namespace korvane::app_windows
