#include "shell/gtk/session_name.hpp"

#include "shell/gtk/desktop.hpp"
#include "util/guard.hpp"
#include "util/log.hpp"

namespace korvane::shell::gtk {

namespace {

using util::log::Target;

// Only what a second launch calls; the interface's other methods answer "unknown method".
constexpr char kIntrospection[] =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

constexpr guint32 kPrimaryOwner = 1;  // RequestName's reply when the name is now ours
constexpr guint32 kAlreadyOwner = 4;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

void warn_cannot_tell(const std::string& why) {
  util::log::warn(Target::Lib, "cannot tell whether another copy of the agent runs in this session ({}); starting",
                  why);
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
  self->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (!self->bus_) {
    warn_cannot_tell(raw ? raw->message : "no session bus");
    if (raw) g_error_free(raw);
    return self;
  }
  const std::string path = object_path_for(name);

  // The object first: a launch that finds the name taken may call it at once.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {&SessionName::on_method_call, nullptr, nullptr, {}};
  self->registration_ = g_dbus_connection_register_object(self->bus_, path.c_str(), node->interfaces[0], &vtable,
                                                          self.get(), nullptr, &raw);
  g_dbus_node_info_unref(node);
  if (self->registration_ == 0) {
    ErrorPtr error(raw);
    warn_cannot_tell(error ? error->message : "cannot export " + path);
    return self;
  }

  GVariant* reply = g_dbus_connection_call_sync(
      self->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), guint32{G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE}), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  if (!reply) {
    ErrorPtr error(raw);
    warn_cannot_tell(error ? error->message : "the bus refused the name " + name);
    return self;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
    self->outcome_ = Claim::held;
    return self;
  }

  // Taken: the holder is told, and this process keeps nothing on the bus.
  g_dbus_connection_unregister_object(self->bus_, self->registration_);
  self->registration_ = 0;
  self->outcome_ = Claim::elsewhere;
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
  GDBusMessage* call =
      g_dbus_message_new_method_call(name.c_str(), path.c_str(), "org.freedesktop.Application", "Activate");
  g_dbus_message_set_body(call, g_variant_new("(a{sv})", &platform_data));
  // Nothing waits for the holder's answer: a busy holder takes the call when it gets to it.
  g_dbus_message_set_flags(
      call, GDBusMessageFlags(G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED | G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
  bool sent = g_dbus_connection_send_message(self->bus_, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &raw) &&
              g_dbus_connection_flush_sync(self->bus_, nullptr, &raw);
  g_object_unref(call);
  if (!sent) {
    ErrorPtr error(raw);
    util::log::warn(Target::Lib,
                    "another copy of the agent runs in this session, but it could not be asked to open "
                    "its window: {}",
                    error ? error->message : "unknown error");
  } else {
    util::log::info(Target::Lib, "another copy of the agent runs in this session: asked it to open its window");
  }
  return self;
}

SessionName::~SessionName() {
  if (!bus_) return;
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  if (outcome_ == Claim::held) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  g_object_unref(bus_);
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
