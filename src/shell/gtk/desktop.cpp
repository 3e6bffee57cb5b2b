#include "shell/gtk/desktop.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/glib_ptr.hpp"
#include "util/process.hpp"

namespace korvane::shell::gtk {

bool session_bus_available() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return false;
  struct stat st {};
  std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

Notifier::Notifier(const std::string& app_name) : app_name_(app_name) {}

Notifier::~Notifier() {
  if (initialised_) notify_uninit();
}

util::Status Notifier::show(const Notification& notification) {
  if (!session_bus_available()) return util::fail("show notification: no session bus");
  if (!initialised_) {
    if (!notify_init(app_name_.c_str())) return util::fail("show notification: libnotify did not initialise");
    initialised_ = true;
  }
  auto n =
      platform::adopt_object(notify_notification_new(notification.title.c_str(), notification.body.c_str(), nullptr));
  GError* error = nullptr;
  if (!notify_notification_show(n.get(), &error)) {
    return util::fail("show notification: " + platform::from_gerror(error).outermost());
  }
  return {};
}

util::Status open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  // The handler gets our environment but for the variables that hold our secrets and those we set
  // for our own use.
  auto context = platform::adopt_object(g_app_launch_context_new());
  for (const auto& name : util::kept_from_children()) g_app_launch_context_unsetenv(context.get(), name.c_str());
  // GLib starts the handler detached (it is reaped for us) and parses its command line itself.
  if (!g_app_info_launch_default_for_uri(url.c_str(), context.get(), &error)) {
    return util::fail(fmt::format("open {}: {}", url, platform::from_gerror(error).outermost()));
  }
  return {};
}

}  // namespace korvane::shell::gtk
