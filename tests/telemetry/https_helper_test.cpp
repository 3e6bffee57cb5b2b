// The agent's side of the HTTPS helper: how it starts the program, what the program inherits, and
// what a helper that misbehaves does to a request. The helpers here are shell scripts.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "support/https_helper.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "telemetry/https_wire.hpp"

extern char** environ;

namespace korvane::telemetry {
namespace {

using korvane::testing::ScopedEnv;
using korvane::testing::TempDir;
using korvane::testing::wait_until;
using ::testing::StartsWith;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A stand-in for the helper program in a folder of its own, where it may leave what it saw.
struct FakeHelper {
  TempDir dir;
  std::filesystem::path path;
  explicit FakeHelper(const std::string& script)
      : path(dir.write("helper", "#!/bin/sh\nd=$(dirname \"$0\")\n" + script + "\n", true)) {}
  [[nodiscard]] ClientOptions options(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) const {
    ClientOptions o;
    o.https_helper = path;
    o.timeout = timeout;
    return o;
  }
  [[nodiscard]] std::string left(const std::string& name) const { return slurp(dir.path() / name); }
  [[nodiscard]] std::string prefix() const { return "the HTTPS helper " + path.string(); }
};

util::Result<HttpResponse> post_through(const ClientOptions& options, std::string_view body = "{}") {
  auto client = build_http_client(options);
  if (!client) return util::fail(client.error());
  return client->post("http://127.0.0.1:9/api", {"Authorization: Bearer dk-1"}, body);
}

TEST(HttpsHelper, AMissingOrUnusableHelperFailsBuildingTheClient) {
  TempDir dir;
  dir.write("not-executable", "#!/bin/sh\nexit 0\n");
  std::filesystem::create_directory(dir.path() / "a-folder");
  // Test executables do not sit beside the helper, so the installed place holds none.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  const auto installed = exe.parent_path().parent_path() / "lib" / "korvane-agent" / "korvane-https";
  struct Case {
    std::filesystem::path helper;
    std::filesystem::path shown;
    const char* why;
  };
  const Case cases[] = {
      {dir.path() / "absent", dir.path() / "absent", "No such file or directory"},
      {dir.path() / "not-executable", dir.path() / "not-executable", "Permission denied"},
      {dir.path() / "a-folder", dir.path() / "a-folder", "not a regular file"},
      {{}, installed, "No such file or directory"},
  };
  for (const auto& c : cases) {
    ClientOptions o;
    o.https_helper = c.helper;
    auto client = build_http_client(o);
    ASSERT_FALSE(client) << c.shown;
    EXPECT_EQ(client.error().chain(),
              "build http client: cannot start the HTTPS helper " + c.shown.string() + ": " + c.why);
  }
}

TEST(HttpsHelper, AHelperThatNeverAnswersIsKilledAtTheDeadline) {
  FakeHelper h("echo $$ > \"$d/pid\"\nexec sleep 60");
  const auto start = std::chrono::steady_clock::now();
  auto r = post_through(h.options(std::chrono::milliseconds(100)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), h.prefix() + " did not answer within 3100 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  const pid_t pid = std::stoi(h.left("pid"));
  // Killed and reaped: not even a zombie is left.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(HttpsHelper, AHelperThatEndsWithoutAnAnswer) {
  struct Case {
    const char* script;
    std::string body;
    const char* failure;
  };
  const Case cases[] = {
      {"exit 3", "{}", " ended without an answer (exit code 3)"},
      {"exit 0", "{}", " ended without an answer (exit code 0)"},
      {"kill -9 $$", "{}", " ended without an answer (signal 9)"},
      // It stops reading while the request is still being written: no SIGPIPE may end the caller.
      {"exec 0<&-\nexit 4", std::string(size_t{8} << 20, 'b'), " ended without an answer (exit code 4)"},
      {"printf garbage", "{}", " gave a malformed answer: unknown answer kind 103"},
      {"printf '\\001\\310\\000'", "{}", " gave a malformed answer: status cut short"},
  };
  for (const auto& c : cases) {
    FakeHelper h(c.script);
    auto r = post_through(h.options(), c.body);
    ASSERT_FALSE(r) << c.script;
    EXPECT_EQ(r.error().chain(), h.prefix() + c.failure) << c.script;
  }
}

// The request, secrets included, travels through standard input only; the helper gets the
// environment without the withheld secrets, and no descriptor of ours beyond 0, 1 and 2.
TEST(HttpsHelper, TheHelperGetsTheRequestOnItsInputAndNothingElseOfOurs) {
  FakeHelper h(
      "cat > \"$d/request\"\n"
      "tr '\\000' '\\n' < /proc/$$/environ > \"$d/environ\"\n"
      "tr '\\000' ' ' < /proc/$$/cmdline > \"$d/cmdline\"\n"
      "exec ls -l /proc/self/fd > \"$d/fds\"");
  ScopedEnv key("KV_ENROLMENT_KEY", "kv-enrol-secret");
  ScopedEnv proxy("HTTPS_PROXY", "http://127.0.0.1:9");
  // A descriptor opened without close-on-exec, as a library might.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  ClientOptions o = h.options(std::chrono::milliseconds(1234));
  o.extra_ca_pem = "extra pem";
  auto client = build_http_client(o);
  ASSERT_TRUE(client) << client.error().chain();
  const std::string body("gz\0body", 7);
  auto r = client->post("https://127.0.0.1:9/api", {"Authorization: Bearer dk-secret", "X-Agent-Nonce: n"}, body);
  ::close(stray);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), h.prefix() + " ended without an answer (exit code 0)");

  auto request = decode_request(h.left("request"));
  ASSERT_TRUE(request) << request.error().chain();
  EXPECT_EQ(*request, (HelperRequest{"https://127.0.0.1:9/api",
                                     {"Authorization: Bearer dk-secret", "X-Agent-Nonce: n"},
                                     body,
                                     "extra pem",
                                     std::chrono::milliseconds(1234)}));

  const std::string environ = h.left("environ");
  EXPECT_EQ(environ.find("KV_ENROLMENT_KEY"), std::string::npos);
  EXPECT_EQ(environ.find("kv-enrol-secret"), std::string::npos);
  EXPECT_NE(environ.find("\nHTTPS_PROXY=http://127.0.0.1:9\n"), std::string::npos) << environ;
  EXPECT_EQ(h.left("cmdline"), "/bin/sh " + h.path.string() + " " + std::to_string(::getpid()) + " ");

  // "N -> target" per descriptor; ls's own listing of the folder is left out.
  std::istringstream lines(h.left("fds"));
  std::set<int> fds;
  std::string line;
  while (std::getline(lines, line)) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    if (target.rfind("/proc/", 0) == 0 && target.size() > 3 && target.compare(target.size() - 3, 3, "/fd") == 0)
      continue;
    const auto space = line.rfind(' ', arrow - 1);
    const int fd = std::stoi(line.substr(space + 1, arrow - space - 1));
    fds.insert(fd);
    if (fd == 0) {
      EXPECT_THAT(target, StartsWith("pipe:"));
    } else if (fd == 2) {
      EXPECT_EQ(target, "/dev/null");
    }
  }
  EXPECT_EQ(fds, (std::set<int>{0, 1, 2})) << h.left("fds");
}

// The running processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the command may hold spaces, so read from its closing parenthesis.
    const std::string stat = slurp(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

// Gone, or ended and waiting to be reaped by whoever inherited it.
bool ended(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

// A request in flight when its agent ends goes with it, as it would inside the agent's process:
// it is not sent later on behalf of an agent that no longer runs.
TEST(HttpsHelper, TheHelperEndsWithTheProcessThatStartedIt) {
  testing::FakeBackend backend;
  std::mutex mu;
  std::condition_variable cv;
  bool arrived = false, released = false;
  backend.set_before_reply([&](const std::string&) {
    std::unique_lock l(mu);
    arrived = true;
    cv.notify_all();
    cv.wait(l, [&] { return released; });
  });
  // The sender is a program of its own: this process has threads, and a forked copy of it could
  // only safely call async-signal-safe functions.
  const std::string url = backend.url();
  char* const argv[] = {const_cast<char*>(KORVANE_TEST_POST_ONCE), const_cast<char*>(url.c_str()), nullptr};
  pid_t agent = -1;
  ASSERT_EQ(::posix_spawn(&agent, KORVANE_TEST_POST_ONCE, nullptr, nullptr, argv, environ), 0);
  {
    std::unique_lock l(mu);
    EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return arrived; }));
  }
  const std::vector<pid_t> helpers = children_of(agent);
  ::kill(agent, SIGKILL);
  ::waitpid(agent, nullptr, 0);
  wait_until([&] { return std::all_of(helpers.begin(), helpers.end(), [](pid_t p) { return ended(p); }); },
             std::chrono::seconds(5));
  ASSERT_EQ(helpers.size(), 1u);
  EXPECT_TRUE(ended(helpers[0])) << "the helper " << helpers[0] << " outlived its agent";
  {
    std::lock_guard l(mu);
    released = true;
  }
  cv.notify_all();
  // Whatever outlived the agent is not left behind by the test.
  for (pid_t p : helpers)
    if (!ended(p)) ::kill(p, SIGKILL);
}

}  // namespace
}  // namespace korvane::telemetry
