/*
 * Tests three desktop helpers against environment variables and a temporary directory. It covers
 * how a session bus is detected, what the default-handler opener reports when no handler is
 * registered, and where RuntimeDir creates its private directory and that the directory is
 * removed. ScopedEnv sets or clears a variable for one scope. The nesting and order of these
 * scopes therefore decides what each call sees.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/gtk/desktop.hpp"
#include "shell/gtk/tray.hpp"
#include "support/temp_dir.hpp"

namespace {

using korvane::testing::ScopedEnv;
using korvane::testing::TempDir;
using namespace korvane::shell::gtk;

// A listening Unix socket at `path`, as a session bus has.
int bind_socket(const std::filesystem::path& path) {
  // The caller owns the returned descriptor and must close it. The socket only binds and never
  // listens, which is enough for a socket file to exist at the path.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf truncates a path longer than sun_path rather than writing past it.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

TEST(SessionBus, FoundOnlyThroughTheEnvironmentOrTheRuntimeSocket) {
  TempDir runtime;
  ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", nullptr);
  {
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
    // With neither the address variable nor the runtime directory set, no bus is found.
    EXPECT_FALSE(session_bus_available());
    // Without a bus the notifier refuses before any D-Bus client could start one of its own.
    Notifier notifier("test");
    auto shown = notifier.show({"t", "b"});
    ASSERT_FALSE(shown);
    // outermost() is the top message of the error chain; the notifier names the missing bus there.
    EXPECT_EQ(shown.error().outermost(), "show notification: no session bus");
  }
  ScopedEnv with_runtime("XDG_RUNTIME_DIR", runtime.path().c_str());
  // A regular file named bus in the runtime directory does not count as a bus.
  runtime.write("bus", "not a socket");
  EXPECT_FALSE(session_bus_available());
  std::filesystem::remove(runtime.path() / "bus");
  // Only a socket at that path makes the runtime directory count.
  int fd = bind_socket(runtime.path() / "bus");
  EXPECT_TRUE(session_bus_available());
  ::close(fd);
  // Once an address is set it is accepted as given, even one naming a path that does not exist.
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  EXPECT_TRUE(session_bus_available());
}

TEST(Opener, NoHandlerIsAnErrorNamingTheAddress) {
  TempDir empty;
  // Only our empty directories are searched for handlers.
  ScopedEnv data("XDG_DATA_HOME", (empty.path() / "data").c_str());
  ScopedEnv data_dirs("XDG_DATA_DIRS", (empty.path() / "share").c_str());
  ScopedEnv config("XDG_CONFIG_HOME", (empty.path() / "config").c_str());
  ScopedEnv config_dirs("XDG_CONFIG_DIRS", (empty.path() / "etc").c_str());
  auto opened = open_with_default_handler("mailto:it@example.org");
  ASSERT_FALSE(opened);
  // rfind with position 0 is a starts-with test. Only the prefix naming the address is fixed; the
  // rest is whatever the underlying error says.
  EXPECT_EQ(opened.error().outermost().rfind("open mailto:it@example.org: ", 0), 0u) << opened.error().outermost();
}

TEST(RuntimeDir, PrivateUnderTheRuntimeDirectoryElseTheTemporaryOneAndRemoved) {
  TempDir runtime;
  std::filesystem::path made;
  {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
    auto dir = RuntimeDir::create("vn.korvane.agent");
    ASSERT_TRUE(dir);
    made = (*dir)->path();
    EXPECT_EQ(made.parent_path(), runtime.path());
    // The dots of the identifier become underscores, and a unique suffix follows the dash.
    EXPECT_EQ(made.filename().string().rfind("vn_korvane_agent-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    // Only the permission bits are compared: read, write and search for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A file is left inside so that the removal checked below has to be recursive.
    std::ofstream(made / "main-1.png") << "x";
  }
  // The RuntimeDir handle went out of scope with the block above, and its directory went with it.
  EXPECT_FALSE(std::filesystem::exists(made));

  // A runtime directory that does not exist makes create fall back to the system temporary
  // directory.
  ScopedEnv unusable("XDG_RUNTIME_DIR", (runtime.path() / "missing").c_str());
  auto fallback = RuntimeDir::create("tray");
  ASSERT_TRUE(fallback);
  EXPECT_EQ((*fallback)->path().parent_path(), std::filesystem::temp_directory_path());
}

}  // namespace
