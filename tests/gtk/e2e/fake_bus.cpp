#include "fake_bus.hpp"

namespace korvane::testing {

namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Only the first five Notify arguments are read by on_method; actions, hints and expire_timeout
// are accepted but not looked at.
constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/><arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/><arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/><arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/><arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" name="caps" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

// Quitting the loop lets g_main_loop_run in thread_main return so the join can finish; if start
// was never called there is no loop and no joinable thread, so both steps are skipped.
FakeDesktopServices::~FakeDesktopServices() {
  if (loop_) g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
}

// Succeeds only once both names are owned (owned_ reaches 2); a lost name or a setup error ends
// the wait early through failed_. A start that times out leaves the thread running for the
// destructor to stop.
bool FakeDesktopServices::start(std::chrono::milliseconds timeout, std::string& error) {
  thread_ = std::thread([this] { thread_main(); });
  bool ok = wait_for([this] { return owned_ == 2 || failed_; }, timeout);
  // The lock is taken again to read failed_ and error_, which the worker thread writes.
  std::lock_guard lock(mu_);
  if (!ok || failed_) {
    error = failed_ ? error_ : "timed out owning the fake desktop names";
    return false;
  }
  return true;
}

void FakeDesktopServices::thread_main() {
  // Pushing a private context as this thread's default makes the connection, the exported objects
  // and the name-owning callbacks dispatch on this thread's loop rather than the caller's.
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  auto fail = [this](const std::string& why) {
    std::lock_guard lock(mu_);
    failed_ = true;
    error_ = why;
    cv_.notify_all();
  };
  GError* err = nullptr;
  // A connection of its own rather than the shared session one: the client-authentication and
  // message-bus flags make it authenticate and register with the bus daemon, so it gets its own
  // unique name, as a separate program would.
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (address) {
    connection_ =
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &err);
    g_free(address);
  }
  // Without a connection the failure is recorded, but the loop below still runs, so the
  // destructor's quit and join still return.
  if (!connection_) {
    fail(err ? err->message : "no session bus");
    g_clear_error(&err);
  } else {
    // The property setter slot is null, matching the read-only properties in the XML.
    static const GDBusInterfaceVTable vtable = {
        &FakeDesktopServices::on_method, &FakeDesktopServices::on_get_property, nullptr, {}};
    struct Service {
      const char* xml;
      const char* name;
      const char* path;
    };
    for (const Service& s :
         {Service{kWatcherXml, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher"},
          Service{kNotificationsXml, "org.freedesktop.Notifications", "/org/freedesktop/Notifications"}}) {
      // A parse or registration failure leaves err set and breaks out, so the remaining services
      // are skipped and fail() records the message below.
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(s.xml, &err);
      if (!info) break;
      g_dbus_connection_register_object(connection_, s.path, info->interfaces[0], &vtable, this, nullptr, &err);
      // The registration holds its own reference to the interface info, so the parsed node can be
      // released here.
      g_dbus_node_info_unref(info);
      if (err) break;
      // DO_NOT_QUEUE makes a name that another client already owns be reported lost at once,
      // instead of waiting in the owner queue; each acquisition counts toward the two that start()
      // waits for.
      g_bus_own_name_on_connection(
          connection_, s.name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
          [](GDBusConnection*, const char*, gpointer self) {
            auto* me = static_cast<FakeDesktopServices*>(self);
            std::lock_guard lock(me->mu_);
            ++me->owned_;
            me->cv_.notify_all();
          },
          [](GDBusConnection*, const char* name, gpointer self) {
            auto* me = static_cast<FakeDesktopServices*>(self);
            std::lock_guard lock(me->mu_);
            me->failed_ = true;
            me->error_ = std::string("could not own ") + name +
                         " (another program serves it on this bus: run inside scripts/session --x11)";
            me->cv_.notify_all();
          },
          this, nullptr);
    }
    if (err) {
      fail(err->message);
      g_clear_error(&err);
    }
  }
  // Blocks until the destructor quits the loop; everything after it is teardown on this thread.
  g_main_loop_run(loop_);
  if (connection_) {
    // Flushing first sends any queued replies and signals before the connection closes.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

// Runs on the worker thread. Every call gets a reply, empty unless a result is listed, so callers
// never wait for a timeout; on the watcher interface only item registration is recorded, and it is
// announced with a broadcast signal.
void FakeDesktopServices::on_method(GDBusConnection* connection, const char* sender, const char*, const char* iface,
                                    const char* method, GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
  auto* me = static_cast<FakeDesktopServices*>(self);
  std::string m = method;
  if (std::string(iface) == "org.kde.StatusNotifierWatcher") {
    if (m == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      // &s borrows the string from params, so it is copied into the record and used for the signal
      // while params is still alive.
      g_variant_get(params, "(&s)", &service);
      {
        std::lock_guard lock(me->mu_);
        me->items_.push_back({sender ? sender : "", service ? service : ""});
        me->cv_.notify_all();
      }
      g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
    }
    // RegisterStatusNotifierHost also gets this empty reply and records nothing.
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  if (m == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 1, "u", &replaces);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    guint32 id = 0;
    {
      std::lock_guard lock(me->mu_);
      me->notifications_.push_back({app, summary, body});
      // Ids are the record count after the push, so the first notification gets 1 and the second
      // gets 2.
      id = guint32(me->notifications_.size());
      me->cv_.notify_all();
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
  } else if (m == "GetCapabilities") {
    // body is the only capability advertised; the array is null-terminated as the ^as format
    // requires.
    const char* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
  } else {
    // CloseNotification and any other method get an empty reply.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
}

// A host is reported as registered and the protocol version as 0 for every read; the item list is
// built under mu_ from every recorded registration. Unknown property names return nullptr.
GVariant* FakeDesktopServices::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                               const char* property, GError**, gpointer self) {
  auto* me = static_cast<FakeDesktopServices*>(self);
  std::string p = property;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  if (p == "RegisteredStatusNotifierItems") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    std::lock_guard lock(me->mu_);
    for (const auto& item : me->items_) g_variant_builder_add(&b, "s", (item.sender + item.service).c_str());
    return g_variant_builder_end(&b);
  }
  return nullptr;
}

// The predicate is rechecked after each notify_all from the worker and once more at the deadline,
// and the result is its value then, so true means it held.
bool FakeDesktopServices::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, pred);
}

// Returns a copy taken under mu_, so the caller can read it while the worker keeps appending.
std::vector<SeenItem> FakeDesktopServices::items() {
  std::lock_guard lock(mu_);
  return items_;
}

std::vector<SeenNotification> FakeDesktopServices::notifications() {
  std::lock_guard lock(mu_);
  return notifications_;
}

// Synchronous call on the fake's own connection, waiting at most 5000 ms; a reply whose type
// differs from reply_type counts as a failure. On failure it returns nullptr and fills error;
// otherwise the caller owns the returned reply.
GVariant* FakeDesktopServices::call(const std::string& dest, const std::string& path, const std::string& iface,
                                    const std::string& method, GVariant* args, const std::string& reply_type,
                                    std::string& error) {
  GError* err = nullptr;
  GVariant* out =
      g_dbus_connection_call_sync(connection_, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), args,
                                  G_VARIANT_TYPE(reply_type.c_str()), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!out) {
    error = err ? err->message : "call failed";
    g_clear_error(&err);
  }
  return out;
}

}  // namespace korvane::testing
