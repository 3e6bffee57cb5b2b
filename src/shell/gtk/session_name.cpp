#include "shell/gtk/session_name.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "shell/gtk/desktop.hpp"
#include "util/guard.hpp"
#include "util/log.hpp"

namespace korvane::shell::gtk {

namespace {

using platform::GErrorPtr;
using platform::GVariantPtr;
using util::log::Target;
using NodeInfoPtr = platform::RefPtr<GDBusNodeInfo, g_dbus_node_info_ref, g_dbus_node_info_unref>;

// Only what a second launch calls; the interface's other methods answer "unknown method".
constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

constexpr guint32 kPrimaryOwner = 1;  // RequestName's reply when the name is now ours
constexpr guint32 kAlreadyOwner = 4;
// How long a later launch waits for the running agent's answer to Activate.
constexpr int kActivateBoundMs = 3000;

void warn_cannot_tell(const std::string& why) {
  util::log::warn(Target::Lib, "cannot tell whether another copy of the agent runs in this session ({}); starting",
                  why);
}

// A call to the bus itself; `timeout_ms` -1 is D-Bus's default.
GVariantPtr call_bus(GDBusConnection* bus, const char* method, GVariant* args, const GVariantType* reply,
                     GError** error, int timeout_ms = -1) {
  return GVariantPtr::adopt(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", method, args, reply,
                                                        G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, error));
}

// The process that holds `name`; nullopt once the name is gone or the bus will not say.
std::optional<guint32> holder_pid(GDBusConnection* bus, const std::string& name) {
  auto reply =
      call_bus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), nullptr);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return pid;
}

// The bus's answer once the name has no holder any more.
bool holder_left(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

}  // namespace

std::string SessionName::object_path_for(const std::string& name) {
  std::string path = "/" + name;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

bool SessionName::runs_same_program(pid_t holder, pid_t self) {
  const std::string holder_exe = fmt::format("/proc/{}/exe", holder), self_exe = fmt::format("/proc/{}/exe", self);
  struct stat h {};
  struct stat s {};
  // The links lead to the files the processes run, also to one no longer on disk.
  if (holder <= 0 || self <= 0 || stat(holder_exe.c_str(), &h) != 0 || stat(self_exe.c_str(), &s) != 0) return false;
  if (h.st_dev == s.st_dev && h.st_ino == s.st_ino) return true;
  // Replaced: the holder's file has no name left, and the one it had is ours. The link's text alone
  // would also match a file that is merely named so.
  if (h.st_nlink != 0) return false;
  std::error_code ec;
  const auto holder_path = std::filesystem::read_symlink(holder_exe, ec);
  if (ec) return false;
  const auto self_path = std::filesystem::read_symlink(self_exe, ec);
  if (ec) return false;
  return holder_path.native() == self_path.native() + " (deleted)";
}

std::unique_ptr<SessionName> SessionName::claim(const std::string& name, std::function<void()> on_activate) {
  std::unique_ptr<SessionName> self(new SessionName());
  self->name_ = name;
  self->on_activate_ = std::move(on_activate);
  // Without a session bus a D-Bus client would launch one of its own, shared with nobody.
  if (!session_bus_available()) {
    warn_cannot_tell("no session bus");
    return self;
  }
  GError* raw = nullptr;
  self->bus_ = platform::adopt_object(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!self->bus_) {
    GErrorPtr error(raw);
    warn_cannot_tell(error ? error->message : "no session bus");
    return self;
  }
  GDBusConnection* bus = self->bus_.get();
  const std::string path = object_path_for(name);

  // The object first: a launch that finds the name taken may call it at once.
  auto node = NodeInfoPtr::adopt(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  static const GDBusInterfaceVTable vtable = {&SessionName::on_method_call, nullptr, nullptr, {}};
  self->registration_ =
      g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &vtable, self.get(), nullptr, &raw);
  if (self->registration_ == 0) {
    GErrorPtr error(raw);
    warn_cannot_tell(error ? error->message : "cannot export " + path);
    return self;
  }

  auto reply =
      call_bus(bus, "RequestName", g_variant_new("(su)", name.c_str(), guint32{G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE}),
               G_VARIANT_TYPE("(u)"), &raw);
  if (!reply) {
    GErrorPtr error(raw);
    warn_cannot_tell(error ? error->message : "the bus refused the name " + name);
    return self;
  }
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
    self->outcome_ = Claim::held;
    return self;
  }

  // Taken: this process keeps nothing on the bus. The holder is a copy of the agent only when it
  // runs this program; what anything else would answer to Activate is its own choice.
  g_dbus_connection_unregister_object(bus, self->registration_);
  self->registration_ = 0;
  const auto pid = holder_pid(bus, name);
  if (!pid || !runs_same_program(static_cast<pid_t>(*pid), getpid())) {
    warn_cannot_tell(pid ? fmt::format("the name {} is held by process {}, which is not the agent", name, *pid)
                         : fmt::format("the name {} is held by a process the bus did not name", name));
    self->bus_.reset();
    return self;
  }
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
  // Bounded: a copy too busy to answer soon still gets the call and opens its window when it gets
  // to it; this launch ends either way.
  auto activated =
      GVariantPtr::adopt(g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "org.freedesktop.Application",
                                                     "Activate", g_variant_new("(a{sv})", &platform_data), nullptr,
                                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, kActivateBoundMs, nullptr, &raw));
  if (activated) {
    self->outcome_ = Claim::elsewhere;
    util::log::info(Target::Lib, "another copy of the agent runs in this session: asked it to open its window");
    return self;
  }
  GErrorPtr error(raw);
  // Gone before it answered: no copy runs any more, so this launch runs as it would without a bus.
  if (holder_left(error.get())) {
    warn_cannot_tell(fmt::format("the name {} was held by process {}, which left before it answered", name, *pid));
    self->bus_.reset();
    return self;
  }
  self->outcome_ = Claim::elsewhere;
  util::log::warn(Target::Lib,
                  "another copy of the agent runs in this session (process {}), but it could not be asked to open "
                  "its window: {}",
                  *pid,
                  g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
                      ? fmt::format("no answer within {} ms", kActivateBoundMs)
                      : std::string(error ? error->message : "unknown error"));
  return self;
}

SessionName::~SessionName() {
  if (!bus_) return;
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_);
  if (outcome_ == Claim::held) {
    call_bus(bus_.get(), "ReleaseName", g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"), nullptr, 1000);
  }
}

void SessionName::on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                 GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
  auto* s = static_cast<SessionName*>(self);
  if (g_strcmp0(method, "Activate") == 0) {
    util::guard("re-open over the session bus", [&] {
      if (s->on_activate_) s->on_activate_();
    });
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace korvane::shell::gtk
