// The one copy per session on the desktop backend: a launch that finds the application's name
// taken on the session bus asks its holder to re-open, and the holder turns that call into the
// framework's re-open run event on the main thread.
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "shell/app.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/session_name.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "testing/memory_credential_store.hpp"
#include "util/log.hpp"

namespace korvane::shell::gtk {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using korvane::testing::wait_until;
using ::testing::HasSubstr;
using ::testing::Not;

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
    for (auto* invocation : unanswered_) g_dbus_method_invocation_return_value(invocation, nullptr);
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
    busy,             // Activate, but the call is not answered while this copy holds the name
  };
  // Holds the name, serving `serves`; Activate calls are counted and answered.
  bool hold(const std::string& name, Serves serves = Serves::activate) {
    const char* xml = nullptr;
    switch (serves) {
      case Serves::activate:
      case Serves::busy:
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
          auto* copy = static_cast<OtherCopy*>(self);
          ++copy->activations;
          if (copy->busy_) {
            std::lock_guard lock(copy->mu_);
            copy->unanswered_.push_back(invocation);
            return;
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    busy_ = serves == Serves::busy;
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
  std::atomic<bool> busy_{false};
  std::mutex mu_;
  std::vector<GDBusMethodInvocation*> unanswered_;
};

// A process of another program: the test's name holder, or a copy of it at `exe`.
class OtherProgram {
 public:
  explicit OtherProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~OtherProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  [[nodiscard]] pid_t pid() const { return pid_; }
  // True while the process runs (it has not ended by itself).
  bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The process id of `name`'s holder as the bus says, 0 when it has none.
guint32 bus_holder(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 pid = 0;
  if (r) g_variant_get(r, "(u)", &pid), g_variant_unref(r);
  g_object_unref(bus);
  return pid;
}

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
          if (!wait_until([this] { return done.load(); }, 10s)) {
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

// A later launch whose setup, if it runs, ends the loop at once: what it did and how long it took
// from its build.
struct Launch {
  int code = -1;
  bool setup_ran = false;
  bool watchdog_fired = false;
  std::chrono::steady_clock::duration to_setup{}, took{};
};
Launch launch_beside(const std::string& name) {
  Launch l;
  const auto start = std::chrono::steady_clock::now();
  auto o = gtk_app(name);
  o.setup = [&](const App& app) -> util::Status {
    l.setup_ran = true;
    l.to_setup = std::chrono::steady_clock::now() - start;
    app.exit(0);
    return {};
  };
  auto built = App::build(std::move(o));
  EXPECT_TRUE(built) << built.error().chain();
  if (!built) return l;
  {
    Watchdog watchdog(*built);
    l.code = built->run([](const App&, const RunEvent&) {});
    l.watchdog_fired = watchdog.fired;
  }
  l.took = std::chrono::steady_clock::now() - start;
  return l;
}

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
  EXPECT_TRUE(wait_until([&] { return running.activations > 0; }, 5s));
  EXPECT_EQ(running.activations, 1);
}

// Something else holds the name (a stale helper, another program): it runs another executable, so
// whatever it would answer, this launch is no second copy and starts at once as it would without a
// bus, and the holder is not asked.
TEST(OneCopyPerSession, AHolderThatIsNotTheAgentDoesNotStopTheLaunch) {
  if (!have_desktop()) GTEST_SKIP() << "needs an X display and a session bus";
  const char* rows[] = {"success", "access_denied",   "unknown_error", "never",
                        "nothing", "other_interface", "no_activate"};
  korvane::testing::TempDir dir;
  for (const char* how : rows) {
    SCOPED_TRACE(how);
    const std::string name = fresh_name();
    const fs::path calls = dir.path() / (std::string(how) + ".calls");
    OtherProgram squatter({KORVANE_NAME_HOLDER, name, how, calls.string()});
    ASSERT_TRUE(wait_until([&] { return bus_holder(name) != 0 || !squatter.running(); }, 10s));
    ASSERT_EQ(bus_holder(name), guint32(squatter.pid())) << "the holder took the name";
    korvane::testing::CapturedLog log("warn");
    const Launch l = launch_beside(name);
    EXPECT_FALSE(l.watchdog_fired) << "the loop did not end by itself";
    EXPECT_EQ(l.code, 0);
    EXPECT_TRUE(l.setup_ran) << "the launch ended as if the agent ran";
    EXPECT_LT(l.to_setup, 5s) << "the launch waited for the holder";
    EXPECT_THAT(log.text(), HasSubstr(" WARN "));
    EXPECT_THAT(log.text(), HasSubstr(fmt::format("process {}", squatter.pid()))) << "the warning names the holder";
    EXPECT_EQ(read_text(calls), "") << "the holder was asked";
    // The squatter keeps the name; this launch did not take it over.
    EXPECT_EQ(bus_holder(name), guint32(squatter.pid()));
  }
}

// A holder running this very program is a copy of the agent: whatever it answers, or when it is
// too busy to answer soon, the launch ends with 0 and makes nothing; a holder that does not say
// yes gets a warning.
TEST(OneCopyPerSession, ALaunchBesideACopyOfTheAgentEndsWhateverItAnswers) {
  if (!have_desktop()) GTEST_SKIP() << "needs an X display and a session bus";
  const struct {
    const char* what;
    OtherCopy::Serves serves;
    bool warns;
  } rows[] = {
      {"answers", OtherCopy::Serves::activate, false},
      {"busy: does not answer", OtherCopy::Serves::busy, true},
      {"answers that it has no such object", OtherCopy::Serves::nothing, true},
      {"answers that it has no such method", OtherCopy::Serves::no_activate, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = fresh_name();
    OtherCopy running;
    ASSERT_TRUE(running.hold(name, row.serves));
    korvane::testing::CapturedLog log("warn");
    // The name is claimed while the application is built.
    const Launch l = launch_beside(name);
    EXPECT_FALSE(l.watchdog_fired) << "the loop did not end by itself";
    EXPECT_LT(l.took, 8s) << "the launch waited past its bound";
    EXPECT_EQ(l.code, 0);
    EXPECT_FALSE(l.setup_ran) << "a second copy started";
    if (row.warns) {
      EXPECT_THAT(log.text(), HasSubstr(" WARN "));
      EXPECT_THAT(log.text(), HasSubstr(fmt::format("process {}", getpid()))) << "the warning names the holder";
    } else {
      EXPECT_THAT(log.text(), Not(HasSubstr(" WARN ")));
    }
  }
}

// Whether a name's holder runs this program: the same file, or, once an upgrade has put a new file
// at the program's path, the file that was there before.
TEST(OneCopyPerSession, AHolderRunsThisProgramWhenItRunsItsFileOrTheFileItReplaced) {
  korvane::testing::TempDir dir;
  auto place = [&](const std::string& file) {
    const fs::path at = dir.path() / file;
    fs::remove(at);
    fs::copy_file(KORVANE_NAME_HOLDER, at);
    fs::permissions(at, fs::perms::owner_all);
    return at.string();
  };
  auto idle = [](const std::string& exe) {
    return std::make_unique<OtherProgram>(std::vector<std::string>{exe, "-", "idle"});
  };
  const std::string exe = place("holder");
  // posix_spawn returns once the child runs its program.
  auto before_upgrade = idle(exe);
  auto other_deleted = idle(place("other"));
  fs::remove(dir.path() / "other");
  place("holder");  // the upgrade: a new file at the same path
  auto current = idle(exe);
  auto current_too = idle(exe);
  auto named_deleted = idle(place("holder (deleted)"));  // a file that merely has that name

  const struct {
    const char* what;
    pid_t holder;
    bool same;
  } rows[] = {
      {"another process of the same file", current_too->pid(), true},
      {"the file this one replaced", before_upgrade->pid(), true},
      {"a file named as a replaced one, still on disk", named_deleted->pid(), false},
      {"a replaced file at another path", other_deleted->pid(), false},
      {"another program", getpid(), false},
      {"no such process", 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(SessionName::runs_same_program(row.holder, current->pid()), row.same);
  }
  EXPECT_TRUE(SessionName::runs_same_program(getpid(), getpid()));
}

}  // namespace
}  // namespace korvane::shell::gtk
