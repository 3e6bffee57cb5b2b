#pragma once
#include <string>

#include "shell/backend.hpp"
#include "util/error.hpp"

namespace korvane::shell::gtk {

// True when a session bus can be reached without starting one: its address is in the
// environment, or the standard socket exists in $XDG_RUNTIME_DIR. Without this check a D-Bus
// client may launch a bus of its own that outlives the program.
bool session_bus_available();

// Desktop notifications through the session's notification server.
class Notifier {
 public:
  explicit Notifier(const std::string& app_name);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  util::Status show(const Notification& notification);

 private:
  std::string app_name_;
  bool initialised_ = false;
};

// Hands a URL to the desktop's default handler for its scheme. The handler is started as a
// separate process without a shell, and nothing waits for it.
util::Status open_with_default_handler(const std::string& url);

}  // namespace korvane::shell::gtk
