#include "shell/gtk/session_name.hpp"

#include <optional>

#include <fmt/format.h>

#include "shell/gtk/desktop.hpp"
#include "util/guard.hpp"
#include "util/log.hpp"

namespace korvane::shell::gtk {

namespace {

using platform::GCharPtr;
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

// The process that holds `name`, for the log; nullopt once the name is gone or the bus will not say.
std::optional<guint32> holder_pid(GDBusConnection* bus, const std::string& name) {
  auto reply =
      call_bus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), nullptr);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return pid;
}

// The answers of a holder that serves no agent at the name's object.
bool not_the_agent(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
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

  // Taken: the holder is asked, and this process keeps nothing on the bus.
  g_dbus_connection_unregister_object(bus, self->registration_);
  self->registration_ = 0;
  const auto pid = holder_pid(bus, name);
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
  // Waits for the answer, which tells the agent from something else holding its name; a busy agent
  // answers once it gets to it.
  auto activated = GVariantPtr::adopt(g_dbus_connection_call_sync(
      bus, name.c_str(), path.c_str(), "org.freedesktop.Application", "Activate",
      g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &raw));
  if (activated) {
    self->outcome_ = Claim::elsewhere;
    util::log::info(Target::Lib, "another copy of the agent runs in this session: asked it to open its window");
    return self;
  }
  GErrorPtr error(raw);
  const std::string holder = pid ? fmt::format("process {}", *pid) : std::string("a process the bus did not name");
  // Not a copy of the agent, or none any more: this launch runs as it would without a bus, and
  // holds nothing there.
  if (not_the_agent(error.get()) || holder_left(error.get())) {
    GCharPtr remote(g_dbus_error_get_remote_error(error.get()));
    const std::string why = remote ? remote.get() : "no answer";
    warn_cannot_tell(
        holder_left(error.get())
            ? fmt::format("the name {} was held by {}, which left before it answered: {}", name, holder, why)
            : fmt::format("the name {} is held by {}, which is not the agent: {}", name, holder, why));
    self->bus_.reset();
    return self;
  }
  self->outcome_ = Claim::elsewhere;
  util::log::warn(Target::Lib,
                  "another copy of the agent runs in this session ({}), but it could not be asked to open its "
                  "window: {}",
                  holder, error ? error->message : "unknown error");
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
