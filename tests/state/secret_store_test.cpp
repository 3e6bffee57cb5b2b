/*
 * Tests the Secret Service credential store in two ways. It is called directly against the session
 * keyring when a D-Bus session bus is present, and through the secret_probe program in chosen
 * environments: with no bus address, with an address to nothing, and in a private
 * `dbus-run-session` whose own gnome-keyring daemon the probe may lock. `run` starts the probe
 * with an exact environment, feeds the secret on standard input, collects its printed lines from a
 * file and kills it after a timeout. Each probe test checks the lines against what the operations
 * should print and checks that no line contains the secret.
 */
#include "platform/secret_store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/state.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kTestService[] = "vn.korvane.agent.test";
// The secret handed to every probe; tests require that it never appears in the probe's output.
constexpr char kSecret[] = "test-secret-value-7f3a";

// An unset or empty address counts as no bus, and the tests that need one skip.
bool session_bus_available() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus;
}

// The process id keeps items of concurrent test runs sharing one keyring apart, for example
// "roundtrip-4242".
std::string unique_account(const char* what) {
  return fmt::format("{}-{}", what, ::getpid());
}

// `finished` stays false when the spawn failed or the timeout killed the program; `status` is the
// raw `waitpid` status, -1 if nothing was reaped.
struct Run {
  bool finished = false;
  int status = -1;
  std::vector<std::string> lines;
};

// Runs a program with exactly `env`, `input` on its standard input, for at most `timeout`.
Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input,
        const testing::TempDir& tmp, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  // Standard input comes from a file holding `input`, standard output goes to a file that is read
  // after the program ends, and standard error is inherited.
  const fs::path in = tmp.write("probe.in", input);
  const fs::path out = tmp.path() / "probe.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  Run result;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn returns no lines and `finished` false.
  if (rc != 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls every 20 ms without blocking; past the deadline the program is killed and reaped, and
  // `finished` stays false.
  while (!result.finished) {
    pid_t done = ::waitpid(pid, &result.status, WNOHANG);
    if (done == pid) {
      result.finished = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &result.status, 0);
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // At most 1 MiB of output is read; a missing file gives no lines.
  std::istringstream text(read_file(out, size_t{1} << 20).value_or(""));
  for (std::string line; std::getline(text, line);) result.lines.push_back(line);
  return result;
}

// Builds "NAME=value" from this process's environment, or from `fallback` when unset, to pass one
// variable through to a program that otherwise gets none.
std::string env_entry(const char* name, const std::string& fallback = "") {
  const char* v = std::getenv(name);
  return fmt::format("{}={}", name, v ? v : fallback);
}

TEST(SecretServiceStore, StoresReadsReplacesAndRemoves) {
  if (!session_bus_available()) GTEST_SKIP() << "no D-Bus session bus (run under scripts/session)";
  SecretServiceCredentialStore store;
  const std::string account = unique_account("roundtrip");
  // Removing first makes a leftover item from an earlier run harmless; removing an absent item
  // succeeds, as the last line checks.
  ASSERT_TRUE(store.remove(kTestService, account));

  auto missing = store.read(kTestService, account);
  ASSERT_TRUE(missing) << missing.error().chain();
  // A successful read with no value means the item does not exist.
  EXPECT_FALSE(missing->has_value());

  // The second store replaces the first value for the same account.
  for (const char* value : {"first-test-secret", "second-test-secret"}) {
    auto stored = store.store(kTestService, account, value);
    ASSERT_TRUE(stored) << stored.error().chain();
    auto read = store.read(kTestService, account);
    ASSERT_TRUE(read) << read.error().chain();
    ASSERT_TRUE(read->has_value());
    EXPECT_TRUE(**read == value) << "the store gave back another value";
  }
  // Another account of the same service is a different item.
  auto other = store.read(kTestService, account + "-other");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());

  ASSERT_TRUE(store.remove(kTestService, account));
  auto gone = store.read(kTestService, account);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  EXPECT_TRUE(store.remove(kTestService, account));
}

TEST(SecretServiceStore, KeepsTheEnrolmentCredentialsOfTheAgentState) {
  if (!session_bus_available()) GTEST_SKIP() << "no D-Bus session bus (run under scripts/session)";
  testing::TempDir tmp;
  auto store = std::make_shared<SecretServiceCredentialStore>();
  // The process id makes both the service name and the data directory unique to this run.
  const std::string bundle = unique_account("vn.korvane.agent.test");
  auto app = platform::AppStorage(bundle, tmp.path() / bundle, store);
  config::Shared shared(config::default_org_config(), config::default_agent_state());
  shared.state->write()->enrolment =
      config::EnrolmentState{"test-device-key-kr", "test-hmac-secret-kr", "tenant-7", config::Timestamp::from_unix(0)};

  auto saved = config::save_agent_state(shared, app);
  ASSERT_TRUE(saved) << saved.error().chain();
  const auto loaded = config::load_agent_state(app);
  ASSERT_TRUE(loaded.enrolment.has_value());
  EXPECT_TRUE(*loaded.enrolment == *shared.state->snapshot().enrolment);
  const std::string text =
      read_file(tmp.path() / bundle / config::kAgentStateFile, config::kMaxAgentStateBytes).value_or("");
  // The state file must not hold the credentials; they live only in the store.
  EXPECT_EQ(text.find("test-device-key-kr"), std::string::npos);
  EXPECT_EQ(text.find("test-hmac-secret-kr"), std::string::npos);

  EXPECT_TRUE(store->remove(bundle, config::kDeviceKeyAccount));
  EXPECT_TRUE(store->remove(bundle, config::kHmacSecretAccount));
  // Items the keyring answers do not exist: the state loads as not enrolled.
  EXPECT_FALSE(config::load_agent_state(app).enrolment.has_value());
}

TEST(SecretServiceStore, RefusesWithoutASessionBus) {
  testing::TempDir tmp;
  // One environment has no bus address; the other points at a socket path that does not exist.
  const std::vector<std::vector<std::string>> environments = {
      {env_entry("PATH"), "HOME=" + tmp.path().string()},
      {env_entry("PATH"), "HOME=" + tmp.path().string(),
       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (tmp.path() / "no-bus").string()},
  };
  for (const auto& env : environments) {
    SCOPED_TRACE(env.back());
    auto r = run({KORVANE_SECRET_PROBE, kTestService, "account", "store", "read", "remove", "open"}, env, kSecret, tmp);
    ASSERT_TRUE(r.finished);
    // The four operations store, read, remove and open print one line each.
    ASSERT_EQ(r.lines.size(), 4u);
    for (const auto& line : r.lines) {
      EXPECT_EQ(line.rfind("error: credential store unavailable: ", 0), 0u) << line;
      EXPECT_EQ(line.find(kSecret), std::string::npos);
    }
  }
}

// The probe with `ops` in a private session with a keyring of its own, which the probe may lock;
// the agent's data directory for the state operations is in `tmp` too.
Run run_in_private_keyring(const std::vector<std::string>& ops, const testing::TempDir& tmp) {
  const fs::path home = tmp.path() / "home";
  const fs::path runtime = tmp.path() / "runtime";
  fs::create_directories(home);
  fs::create_directories(runtime);
  // The runtime directory is made owner-only.
  fs::permissions(runtime, fs::perms::owner_all);
  // Unlocks a fresh keyring with a fixed password, exits with 97 if the daemon does not start,
  // then replaces the shell with the probe: with `sh -c` the first argument after the script
  // becomes $0.
  const std::string script =
      "printf korvane-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 97; "
      "exec \"$0\" \"$@\"";
  const std::vector<std::string> env = {env_entry("PATH"), "HOME=" + home.string(),
                                        "XDG_RUNTIME_DIR=" + runtime.string(),
                                        "KORVANE_PROBE_DATA=" + (tmp.path() / "data").string()};
  // `dbus-run-session` gives the probe a bus of its own, so it sees only this keyring.
  std::vector<std::string> argv = {"dbus-run-session",   "--",         "sh",     "-c", script,
                                   KORVANE_SECRET_PROBE, kTestService, "account"};
  argv.insert(argv.end(), ops.begin(), ops.end());
  return run(argv, env, kSecret, tmp);
}

TEST(SecretServiceStore, RefusesWhileTheCollectionIsLocked) {
  testing::TempDir tmp;
  // The session's bus has no display, so the unlock prompt that "open" asks for cannot be shown.
  auto r = run_in_private_keyring(
      {"open", "store", "read", "lock", "open", "read", "store", "remove", "account=absent", "read", "remove"}, tmp);
  ASSERT_TRUE(r.finished);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  // The probe reports through its exit status; a non-zero status, such as 97 from a daemon that
  // failed to start, means the session never ran.
  ASSERT_EQ(WEXITSTATUS(r.status), 0) << "private keyring session did not start";
  // Eleven operations give ten lines because "account=absent" prints nothing. Before the lock,
  // open, store and read succeed; after it, every operation, open included, is refused as locked.
  const std::vector<std::string> expected = {"ok", "ok", "found", "ok", "error: credential store is locked",
                                             "error: credential store is locked", "error: credential store is locked",
                                             "error: credential store is locked",
                                             // An item that is not there cannot be told from one
                                             // hidden by the lock.
                                             "error: credential store is locked", "error: credential store is locked"};
  EXPECT_EQ(r.lines, expected);
  for (const auto& line : r.lines) EXPECT_EQ(line.find(kSecret), std::string::npos);
}

// An enrolled agent's next start with the real keyring: locked, it keeps the record (nothing is
// sent until the keyring opens); items deleted from it, it starts not enrolled and enrols again.
TEST(SecretServiceStore, AStartTellsALockedKeyringFromDeletedItems) {
  struct Case {
    const char* name;
    std::vector<std::string> between;  // operations between the save and the next start
    std::string loads_as;
  };
  // A lock leaves the record loadable without its credentials, while deleting either item makes
  // the state load as not enrolled.
  const Case cases[] = {
      {"nothing", {}, "enrolled"},
      {"locked", {"lock"}, "record without credentials"},
      {"device key deleted", {"account=device_key", "remove"}, "not enrolled"},
      {"both deleted", {"account=device_key", "remove", "account=hmac_secret", "remove"}, "not enrolled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    // The first line is the save's answer and the last the load's; lines from lock or remove fall
    // between them.
    std::vector<std::string> ops = {"save-enrolled"};
    ops.insert(ops.end(), c.between.begin(), c.between.end());
    ops.emplace_back("load-state");
    auto r = run_in_private_keyring(ops, tmp);
    ASSERT_TRUE(r.finished);
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "private keyring session did not start";
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.front(), "ok");
    EXPECT_EQ(r.lines.back(), c.loads_as);
    for (const auto& line : r.lines) EXPECT_EQ(line.find(kSecret), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane::platform
