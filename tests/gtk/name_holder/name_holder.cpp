// A program that is not the agent holding a bus name, for the one-copy-per-session tests:
//
//   test_name_holder NAME HOW CALLS_FILE
//
// It takes NAME on the session bus and answers Activate at NAME's object as HOW says: "success",
// "access_denied", "unknown_error", "never" (keeps the call unanswered), "nothing" (no object),
// "other_interface" or "no_activate". Each Activate call it gets adds a line to CALLS_FILE. It
// runs until it is killed; with "idle" it takes no name and only waits.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string how;
std::string calls_file;
std::vector<GDBusMethodInvocation*> unanswered;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
  if (FILE* f = std::fopen(calls_file.c_str(), "a")) {
    std::fprintf(f, "%s\n", method);
    std::fclose(f);
  }
  if (how == "never") {
    unanswered.push_back(invocation);
  } else if (how == "access_denied") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "not for you");
  } else if (how == "unknown_error") {
    g_dbus_method_invocation_return_dbus_error(invocation, "vn.korvane.test.Error.Whatever", "made up");
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[2], "idle") == 0) {
    for (;;) pause();
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s NAME HOW CALLS_FILE\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  how = argv[2];
  calls_file = argv[3];
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  std::string path = "/" + name;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  const char* xml = nullptr;
  if (how == "other_interface") {
    xml =
        "<node><interface name='vn.korvane.test.Other'><method name='Activate'>"
        "<arg type='a{sv}' direction='in'/></method></interface></node>";
  } else if (how == "no_activate") {
    xml =
        "<node><interface name='org.freedesktop.Application'><method name='Open'>"
        "<arg type='as' direction='in'/></method></interface></node>";
  } else if (how != "nothing") {
    xml =
        "<node><interface name='org.freedesktop.Application'><method name='Activate'>"
        "<arg type='a{sv}' direction='in'/></method></interface></node>";
  }
  if (xml) {
    static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    if (g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &vtable, nullptr, nullptr, &error) ==
        0) {
      std::fprintf(stderr, "cannot export %s: %s\n", path.c_str(), error->message);
      return 1;
    }
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  guint32 answer = 0;
  if (reply) g_variant_get(reply, "(u)", &answer);
  if (answer != 1) {
    std::fprintf(stderr, "cannot take %s\n", name.c_str());
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
