#include "shell/gtk/desktop.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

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
  NotifyNotification* n = notify_notification_new(notification.title.c_str(), notification.body.c_str(), nullptr);
  GError* error = nullptr;
  gboolean shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return util::fail("show notification: " + why);
  }
  return {};
}

util::Status open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  // The handler gets our environment but for the variables that hold our secrets.
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const char* name : util::kWithheldEnvironment) g_app_launch_context_unsetenv(context, name);
  // GLib starts the handler detached (it is reaped for us) and parses its command line itself.
  const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  g_object_unref(context);
  if (!launched) {
    std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    return util::fail(fmt::format("open {}: {}", url, why));
  }
  return {};
}

}  // namespace korvane::shell::gtk
