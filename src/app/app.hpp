#pragma once
// Start-up: run() is the whole life of the process, and setup_app() brings the agent to its
// working state once the event loop is ready.
#include <filesystem>

#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::app {

// Loads the two state files (silently falling back to their defaults), manages the shared state,
// sets up the tray and passes the consent gate: with valid consent the agent starts and no window
// opens, otherwise the consent window opens. Writes nothing.
util::Status setup_app(const shell::App& app);

// Handles a run event: the windows' handler first, and once the loop has ended, stops the agent's
// loops too.
void handle_run_event(const shell::App& app, const shell::RunEvent& event);

// Returns the resource folder of `executable`: "share/korvane-agent" beside the "bin" folder that
// holds it. Taken relative to the executable, so that one rule finds the resources in an installed
// tree and in the build tree, with nothing to configure.
std::filesystem::path resource_dir_for(const std::filesystem::path& executable);
// Returns resource_dir_for the running executable, or an empty path when its own path cannot be
// had.
std::filesystem::path find_resource_dir();
// Returns the module the desktop backend loads into its web views,
// "lib/korvane-agent/korvane-webview.so" beside the "bin" folder, found as the resources are.
std::filesystem::path web_module_for(const std::filesystem::path& executable);
// Returns web_module_for the running executable, or an empty path when its own path cannot be had.
std::filesystem::path find_web_module();

// The one argument of the command line, given by the application list's entry: the launch is the
// employee opening the application, which re-opens it once set up. Every other argument is ignored.
inline constexpr char kActivateArgument[] = "--activate";

// Runs the program: configures logging, builds the desktop application with the program's
// handlers and the context (on a large stack of its own), then runs the event loop until the
// process ends. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace korvane::app
