#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

namespace korvane::testing {

struct SeenNotification {
  std::string app_name;
  std::string summary;
  std::string body;
};

struct SeenItem {
  std::string sender;   // unique bus name of the item's owner
  std::string service;  // what it registered (an object path or a bus name)
};

// A status-notifier watcher (with a host registered, so indicators show) and a notification
// server, owned on a connection of their own and served from a thread of their own, as another
// program on the session bus would.
class FakeDesktopServices {
 public:
  FakeDesktopServices() = default;
  ~FakeDesktopServices();
  // Connects and owns both names; false (with `error`) when that fails within the timeout.
  bool start(std::chrono::milliseconds timeout, std::string& error);

  // Waits until `pred` holds on the recorded state, or the timeout passes. Unlike
  // testing::wait_until, `pred` runs under the state's lock and each change wakes the wait.
  bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

  std::vector<SeenItem> items();
  std::vector<SeenNotification> notifications();

  // A method call on the bus from this connection, with a bounded wait.
  GVariant* call(const std::string& dest, const std::string& path, const std::string& iface, const std::string& method,
                 GVariant* args, const std::string& reply_type, std::string& error);

 private:
  static void on_method(GDBusConnection*, const char* sender, const char* path, const char* iface, const char* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char* iface, const char* property,
                                   GError**, gpointer self);
  void thread_main();

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SeenItem> items_;
  std::vector<SeenNotification> notifications_;
  int owned_ = 0;
  bool failed_ = false;
  std::string error_;

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace korvane::testing
