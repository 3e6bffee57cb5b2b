// The one copy per session on the desktop backend: a launch that finds the application's name
// taken on the session bus asks its holder to re-open, and the holder turns that call into the
// framework's re-open run event on the main thread.
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "shell/app.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/session_name.hpp"
#include "support/captured_log.hpp"
#include "testing/memory_credential_store.hpp"
#include "util/log.hpp"

namespace korvane::shell::gtk {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

bool have_desktop() {
  return std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

std::string fresh_name() {
  static int n = 0;
  return fmt::format("vn.korvane.test.once{}x{}", getpid(), ++n);
}

// Another process of the application, as the bus sees it: a connection of its own, served on a
// thread of its own, that can hold the name and records the Activate calls it gets, or call one.
class OtherCopy {
 public:
  OtherCopy() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    bus_ = g_dbus_connection_new_for_address_sync(address,
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
    g_main_context_pop_thread_default(ctx_);
    g_free(address);
  }
  ~OtherCopy() {
    stop_ = true;
    g_main_context_wakeup(ctx_);
    if (thread_.joinable()) thread_.join();
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    if (bus_) g_object_unref(bus_);
    g_main_context_unref(ctx_);
  }
  // RequestName's reply: 1 the name is now this copy's, 3 another holds it.
  guint32 request(const std::string& name) {
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 answer = 0;
    if (r) g_variant_get(r, "(u)", &answer), g_variant_unref(r);
    return answer;
  }
  // What a holder of the name serves at the name's object path.
  enum class Serves {
    activate,         // org.freedesktop.Application with Activate, as a running copy does
    nothing,          // no object at all
    other_interface,  // an object, but not the application's interface
    no_activate,      // the application's interface without Activate
  };
  // Holds the name, serving `serves`; Activate calls are counted and answered.
  bool hold(const std::string& name, Serves serves = Serves::activate) {
    const char* xml = nullptr;
    switch (serves) {
      case Serves::activate:
        xml =
            "<node><interface name='org.freedesktop.Application'><method name='Activate'>"
            "<arg type='a{sv}' direction='in'/></method></interface></node>";
        break;
      case Serves::other_interface:
        xml =
            "<node><interface name='vn.korvane.test.Other'><method name='Activate'>"
            "<arg type='a{sv}' direction='in'/></method></interface></node>";
        break;
      case Serves::no_activate:
        xml =
            "<node><interface name='org.freedesktop.Application'><method name='Open'>"
            "<arg type='as' direction='in'/></method></interface></node>";
        break;
      case Serves::nothing: break;
    }
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          ++static_cast<OtherCopy*>(self)->activations;
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    if (xml) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
      g_main_context_push_thread_default(ctx_);
      registration_ = g_dbus_connection_register_object(bus_, SessionName::object_path_for(name).c_str(),
                                                        node->interfaces[0], &vtable, this, nullptr, nullptr);
      g_main_context_pop_thread_default(ctx_);
      g_dbus_node_info_unref(node);
      if (registration_ == 0) return false;
    }
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(ctx_);
      while (!stop_) g_main_context_iteration(ctx_, TRUE);
      g_main_context_pop_thread_default(ctx_);
    });
    return request(name) == 1;
  }
  // What a second launch sends.
  bool activate(const std::string& name) {
    GVariant* r = g_dbus_connection_call_sync(
        bus_, name.c_str(), SessionName::object_path_for(name).c_str(), "org.freedesktop.Application", "Activate",
        g_variant_new_parsed("(@a{sv} {},)"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
  }

  std::atomic<int> activations{0};

 private:
  GMainContext* ctx_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

AppOptions gtk_app(const std::string& name, bool one_per_session = true) {
  AppOptions o;
  o.context.identifier = name;
  o.context.product_name = "Korvane";
  GtkBackendOptions b;
  b.one_per_session = one_per_session;
  o.backend = make_gtk_backend(std::move(b));
  o.config.credentials = std::make_shared<platform::MemoryCredentialStore>();
  return o;
}

// Ends a loop that the test's own steps did not end, so a fault fails instead of hanging.
struct Watchdog {
  explicit Watchdog(const App& app)
      : t([this, weak = app.downgrade()] {
          for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(100ms);
          if (!done) {
            fired = true;
            if (auto a = weak.lock()) a->exit(9);
          }
        }) {}
  ~Watchdog() {
    done = true;
    t.join();
  }
  std::atomic<bool> done{false}, fired{false};
  std::thread t;
};

TEST(OneCopyPerSession, AnActivateFromALaterLaunchBecomesTheReopenEventOnTheMainThread) {
  if (!have_desktop()) GTEST_SKIP() << "needs an X display and a session bus";
  const std::string name = fresh_name();
  auto built = App::build(gtk_app(name));
  ASSERT_TRUE(built) << built.error().chain();
  OtherCopy later;
  EXPECT_EQ(later.request(name), 3u) << "the running copy holds the name";
  std::thread launch;
  int reopens = 0;
  bool on_main = false;
  {
    Watchdog watchdog(*built);
    int code = built->run([&](const App& app, const RunEvent& e) {
      if (e.kind == RunEvent::Kind::ready) launch = std::thread([&] { later.activate(name); });
      if (e.kind == RunEvent::Kind::reopen) {
        ++reopens;
        on_main = app.is_main_thread();
        app.exit(0);
      }
    });
    EXPECT_FALSE(watchdog.fired) << "no re-open arrived";
    EXPECT_EQ(code, 0);
  }
  if (launch.joinable()) launch.join();
  EXPECT_EQ(reopens, 1);
  EXPECT_TRUE(on_main);
  // The loop's end gives the name back at once: the next launch is the new holder.
  EXPECT_EQ(later.request(name), 1u);
}

TEST(OneCopyPerSession, ALaunchBesideARunningCopyAsksItToReopenAndMakesNothing) {
  if (!have_desktop()) GTEST_SKIP() << "needs an X display and a session bus";
  const std::string name = fresh_name();
  OtherCopy running;
  ASSERT_TRUE(running.hold(name));
  bool setup_ran = false;
  auto o = gtk_app(name);
  o.setup = [&](const App&) -> util::Status {
    setup_ran = true;
    return {};
  };
  auto built = App::build(std::move(o));
  ASSERT_TRUE(built) << built.error().chain();
  std::vector<RunEvent::Kind> seen;
  int code = 0;
  {
    Watchdog watchdog(*built);
    code = built->run([&](const App&, const RunEvent& e) { seen.push_back(e.kind); });
    EXPECT_FALSE(watchdog.fired) << "the loop did not end by itself";
  }
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(setup_ran);
  EXPECT_EQ(seen, std::vector<RunEvent::Kind>{RunEvent::Kind::exit});
  for (int i = 0; i < 50 && running.activations == 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(running.activations, 1);
}

// Something else holds the name (a stale helper, another program): its answer to Activate says it
// is not the agent, so this launch is no second copy and starts as it would without a bus.
TEST(OneCopyPerSession, AHolderThatIsNotTheAgentDoesNotStopTheLaunch) {
  if (!have_desktop()) GTEST_SKIP() << "needs an X display and a session bus";
  const struct {
    const char* what;
    OtherCopy::Serves serves;
  } rows[] = {
      {"no object at the name's path", OtherCopy::Serves::nothing},
      {"an object without the application's interface", OtherCopy::Serves::other_interface},
      {"the application's interface without Activate", OtherCopy::Serves::no_activate},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = fresh_name();
    OtherCopy squatter;
    ASSERT_TRUE(squatter.hold(name, row.serves));
    korvane::testing::CapturedLog log("warn");
    bool setup_ran = false;
    auto o = gtk_app(name);
    o.setup = [&](const App& app) -> util::Status {
      setup_ran = true;
      app.exit(0);
      return {};
    };
    auto built = App::build(std::move(o));
    ASSERT_TRUE(built) << built.error().chain();
    int code = -1;
    {
      Watchdog watchdog(*built);
      code = built->run([](const App&, const RunEvent&) {});
      EXPECT_FALSE(watchdog.fired) << "the loop did not end by itself";
    }
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(setup_ran) << "the launch ended as if the agent ran";
    EXPECT_THAT(log.text(), HasSubstr(" WARN "));
    EXPECT_THAT(log.text(), HasSubstr(fmt::format("process {}", getpid()))) << "the warning names the holder";
    EXPECT_EQ(squatter.activations, 0);
    // The squatter keeps the name; this launch did not take it over.
    EXPECT_EQ(squatter.request(name), 4u);
  }
}

}  // namespace
}  // namespace korvane::shell::gtk
