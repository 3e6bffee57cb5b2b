#pragma once
// The two windows, the consent gate, and the framework callbacks that concern windows.
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::windows {

inline constexpr char kConsentWindow[] = "consent";
inline constexpr char kMainWindow[] = "main";

// The build settings of the window with that label ("consent" or "main").
shell::WindowConfig window_config(const std::string& label);

// True when "consent.json" holds an accepted record for exactly `required_version` (same bytes:
// no trimming, no case folding). Read afresh on every call; every problem with the file is "no".
bool has_valid_consent(const shell::App& app, const std::string& required_version);

// The consentVersion of the organisation configuration in force, copied under its read lock;
// nullopt when no shared state is managed yet.
std::optional<std::string> required_consent_version(const shell::App& app);

// has_valid_consent for the organisation's current version; false without shared state.
bool has_current_consent(const shell::App& app);

// Shows and focuses the window when it exists, else builds it. The framework's error otherwise.
util::Status show_consent_window(const shell::App& app);
util::Status show_main_window(const shell::App& app);

// A close of "main" hides it instead; everything else is left to the framework.
void handle_window_event(const shell::Window& window, shell::WindowEvent& event);

// Re-open shows the main window with valid consent, else the consent window; nothing else is
// touched (exit requests go ahead).
void handle_run_event(const shell::App& app, const shell::RunEvent& event);

}  // namespace korvane::windows
