#pragma once
#include <gio/gio.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/glib_ptr.hpp"

namespace korvane::shell::gtk {

// The application's well-known name on the session bus, which makes its holder the one process of
// the application in the user's session. A later launch finds the name taken and, when the holder
// runs this same program, calls Activate (org.freedesktop.Application) on it instead of running
// beside it.
class SessionName {
 public:
  enum class Claim {
    held,       // this process holds the name
    elsewhere,  // a copy of the application holds it and was sent Activate
    unknown,    // no session bus, the bus refused, or the holder is not the application
  };

  // Claims `name`, a well-known bus name; its object lives at the path the name spells. Held:
  // `on_activate` runs on the thread that runs the default main context, once per Activate call.
  // Synchronous, so the answer is there before anything else of the application is made.
  static std::unique_ptr<SessionName> claim(const std::string& name, std::function<void()> on_activate);
  // Gives the name back at once, so a launch right after this process ends is the new holder.
  ~SessionName();
  SessionName(const SessionName&) = delete;
  SessionName& operator=(const SessionName&) = delete;

  [[nodiscard]] Claim outcome() const { return outcome_; }

  // The object path of a well-known name: "vn.korvane.agent" gives "/vn/korvane/agent".
  static std::string object_path_for(const std::string& name);

  // Whether process `holder` runs the program process `self` runs: the same file, or the file that
  // was at the same path before a new one replaced it (an upgrade while the holder ran). False when
  // either process cannot be looked at.
  static bool runs_same_program(pid_t holder, pid_t self);

 private:
  SessionName() = default;
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                             GDBusMethodInvocation* invocation, gpointer self);

  Claim outcome_ = Claim::unknown;
  std::string name_;
  std::function<void()> on_activate_;
  platform::GObjectPtr<GDBusConnection> bus_;
  guint registration_ = 0;
};

}  // namespace korvane::shell::gtk
