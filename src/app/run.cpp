#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.hpp"
#include "app_windows/app_windows.hpp"
#include "commands/commands.hpp"
#include "context/context.hpp"
#include "platform/secret_store.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "util/log.hpp"
#include "util/memory.hpp"
#include "util/process.hpp"

namespace korvane::app {

void run(int argc, char** argv) {
  // Before any thread exists: setenv/unsetenv are not thread-safe.
  util::withhold_environment();
  shell::gtk::prepare_process_environment();
  util::use_one_allocation_arena();
  util::log::init_from_env();

  shell::AppOptions options;
  options.invoke = commands::handle_invoke;
  options.setup = setup_app;
  options.window_event = app_windows::handle_window_event;
  // Ends the process (code 101) when the context cannot be built.
  options.context = context::build_on_large_stack();
  // One agent per desktop session: a later launch re-opens this one, before it loads or sends
  // anything of its own.
  shell::gtk::GtkBackendOptions desktop;
  desktop.one_per_session = true;
  desktop.web_module = find_web_module();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kActivateArgument) == 0) desktop.reopen_at_start = true;
  }
  options.backend = shell::gtk::make_gtk_backend(std::move(desktop));
  options.config.credentials = platform::system_credential_store();
  options.config.resource_dir = find_resource_dir();

  auto app = shell::App::build(std::move(options));
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().chain().c_str());
    std::exit(1);
  }
  app->run_to_exit(handle_run_event);
}

}  // namespace korvane::app
