#pragma once
// Start-up: the process's entry and the setup hook that brings the agent to its working state.
#include <filesystem>

#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::app {

// Loads the two state files (silently falling back to their defaults), manages the shared state,
// sets up the tray and passes the consent gate: with valid consent the agent starts and no window
// opens, otherwise the consent window opens. Writes nothing.
util::Status setup_app(const shell::App& app);

// The windows' run-event handler; once the loop has ended, the agent's loops are stopped too.
void handle_run_event(const shell::App& app, const shell::RunEvent& event);

// Where the running program's resources are: "share/korvane-agent" beside the "bin" folder that
// holds the executable, in an installed tree and in the build tree alike.
std::filesystem::path resource_dir_for(const std::filesystem::path& executable);
// resource_dir_for the running executable; empty when its path cannot be had.
std::filesystem::path find_resource_dir();
// The desktop backend's web views' module: "lib/korvane-agent/korvane-webview.so" beside the
// "bin" folder, found as the resources are.
std::filesystem::path web_module_for(const std::filesystem::path& executable);
std::filesystem::path find_web_module();

// Logging, the desktop application with the program's handlers, the context built on its own
// large stack, then the event loop until the process ends.
[[noreturn]] void run();

}  // namespace korvane::app
