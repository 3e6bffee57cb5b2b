#pragma once
#include <filesystem>
#include <memory>
#include <optional>

#include "shell/backend.hpp"
#include "shell/gtk/asset_source.hpp"

namespace korvane::shell::gtk {

struct GtkBackendOptions {
  // Where the web views keep their local storage; by default "webview" in the application's
  // data directory. Caches go to a matching folder of the user's cache directory.
  std::optional<std::filesystem::path> web_data_dir;
  // Serves the pages instead of the context's asset table (tests).
  AssetSource assets;
  // Claims the context's identifier on the session bus, so that a later launch in the same session
  // re-opens this process instead of running beside it.
  bool one_per_session = false;
  // The web views' module, loaded when the first window is created; without it no window opens.
  std::filesystem::path web_module;
  // This launch is the employee opening the application: unless a running copy takes the re-open,
  // this process re-opens itself once it is set up.
  bool reopen_at_start = false;
};

// The Linux desktop backend: GTK 3 windows with WebKitGTK views, a status-notifier tray icon,
// freedesktop notifications and the desktop's URL handlers. WebKit is mapped only once the first
// window is created, from the web views' module (web_module.hpp).
std::unique_ptr<Backend> make_gtk_backend(GtkBackendOptions options = {});

// Sets what the web views take from the environment, for this process and the web processes it
// starts. Call before any thread exists: setenv is not thread-safe.
void prepare_process_environment();

}  // namespace korvane::shell::gtk
