#include "util/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace korvane::util {
namespace {

using korvane::testing::ScopedEnv;
using korvane::testing::TempDir;
using korvane::testing::wait_until;

TEST(Process, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  TempDir dir;
  auto script = dir.write("echo-args", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n", true);
  auto r = run_process(script.string(), {"a b", "'q'", "$HOME", "", "*", "x;y|z"});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->output, "[a b]\n['q']\n[$HOME]\n[]\n[*]\n[x;y|z]\n");
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_TRUE(r->success());
}

TEST(Process, ExitStatusIsReported) {
  TempDir dir;
  auto fails = dir.write("fails", "#!/bin/sh\nprintf out\nexit 7\n", true);
  auto killed = dir.write("killed", "#!/bin/sh\nprintf partial\nkill -9 $$\n", true);

  auto r = run_process(fails.string(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->output, "out");

  r = run_process(killed.string(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, std::nullopt);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->output, "partial");
}

TEST(Process, OutputLargerThanAPipeBufferIsReadWhileTheChildRuns) {
  auto r = run_process("/bin/head", {"-c", "1048576", "/dev/zero"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output.size(), 1048576u);
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, StandardStreamsOtherThanOutputAreDevNull) {
  TempDir dir;
  // A child writing a lot to standard error must neither block nor mix it into the output.
  auto noisy = dir.write("noisy",
                         "#!/bin/sh\n/bin/head -c 1048576 /dev/zero >&2\n"
                         "/bin/readlink /proc/$$/fd/0 /proc/$$/fd/2\n",
                         true);
  auto r = run_process(noisy.string(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "/dev/null\n/dev/null\n");
  // With standard input at end of file a reader returns at once.
  r = run_process("/bin/cat", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "");
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, InheritsNoDescriptorsBeyondTheStandardThree) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 57), 57);
  ::close(fd);
  auto r = run_process("/bin/ls", {"/proc/self/fd"});
  ::close(57);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output.find("57"), std::string::npos) << r->output;
  EXPECT_NE(r->output.find("2\n"), std::string::npos) << r->output;
}

TEST(Process, BareNamesAreLookedUpThroughPath) {
  TempDir dir;
  dir.write("bin/korvane-probe", "#!/bin/sh\nprintf found\n", true);
  ScopedEnv path("PATH", (dir.path() / "bin").c_str());
  auto r = run_process("korvane-probe", {});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->output, "found");
}

TEST(Process, ProgramsThatCannotStartGiveAnError) {
  TempDir dir;
  auto plain = dir.write("not-executable", "#!/bin/sh\nprintf no\n");
  std::filesystem::create_directories(dir.path() / "a-directory");
  ScopedEnv path("PATH", dir.path().c_str());
  const std::string cases[] = {
      (dir.path() / "absent").string(),
      plain.string(),
      (dir.path() / "a-directory").string(),
      "absent-bare-name",
      "not-executable",  // on PATH but not executable
  };
  for (const auto& program : cases) {
    auto r = run_process(program, {});
    EXPECT_FALSE(r) << program;
    if (!r) {
      EXPECT_NE(r.error().outermost().find(program), std::string::npos) << r.error().outermost();
    }
  }
}

TEST(Process, ChildrenDoNotInheritTheEnrolmentKey) {
  ScopedEnv key("KV_ENROLMENT_KEY", "secret-enrolment-key");
  ScopedEnv near("KV_ENROLMENT_KEY_HINT", "kept");
  ScopedEnv other("KORVANE_PROBE_MARK", "1");
  auto r = run_process("/usr/bin/env", {});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->output.find("secret-enrolment-key"), std::string::npos) << "the key reached a child";
  EXPECT_EQ(r->output.find("\nKV_ENROLMENT_KEY="), std::string::npos);
  EXPECT_NE(r->output.find("KORVANE_PROBE_MARK=1\n"), std::string::npos);
  EXPECT_NE(r->output.find("KV_ENROLMENT_KEY_HINT=kept\n"), std::string::npos);
}

// What a child sees of a variable: the user's value, never one this process set for its own use
// (the web views' painting switches) and never a withheld secret.
TEST(Process, ChildEnvironmentCarriesOnlyWhatTheUserSet) {
  struct Case {
    const char* name;
    const char* user_value;   // null: unset when the program starts
    const char* own_default;  // null: the program sets nothing
    const char* child_sees;   // null: absent from the child's environment
  };
  const Case cases[] = {
      {"KORVANE_TEST_OWN_ONLY", nullptr, "1", nullptr},
      {"KORVANE_TEST_USER_AND_OWN", "0", "1", "0"},
      {"KORVANE_TEST_USER_ONLY", "user", nullptr, "user"},
      {"KV_ENROLMENT_KEY", "secret-enrolment-key", nullptr, nullptr},
  };
  std::vector<std::unique_ptr<ScopedEnv>> scoped;
  for (const auto& c : cases) {
    scoped.push_back(std::make_unique<ScopedEnv>(c.name, c.user_value));
    if (c.own_default) set_own_default(c.name, c.own_default);
    // This process itself sees the user's value, else its own.
    const char* own = std::getenv(c.name);
    const char* expected_own = c.user_value ? c.user_value : c.own_default;
    EXPECT_EQ(own ? std::string(own) : "<unset>", expected_own ? std::string(expected_own) : "<unset>") << c.name;
  }
  const auto env = child_environment();
  auto r = run_process("/usr/bin/env", {});
  ASSERT_TRUE(r) << r.error().chain();
  for (const auto& c : cases) {
    const std::string prefix = std::string(c.name) + "=";
    auto in_list = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    const bool in_child = r->output.rfind(prefix, 0) == 0 || r->output.find("\n" + prefix) != std::string::npos;
    if (c.child_sees) {
      EXPECT_TRUE(in_list != env.end() && *in_list == prefix + c.child_sees) << c.name;
      EXPECT_NE(r->output.find(prefix + c.child_sees + "\n"), std::string::npos) << c.name;
    } else {
      EXPECT_TRUE(in_list == env.end()) << c.name << " is in the child environment";
      EXPECT_FALSE(in_child) << c.name << " reached a child";
    }
  }
}

// A library that starts programs with a copy of the whole environment (the web view does) must not
// find the key there either, yet the enrolment still reads it.
TEST(Process, WithheldVariablesLeaveTheEnvironmentButStayReadable) {
  ::setenv("KV_ENROLMENT_KEY", "secret-enrolment-key", 1);
  withhold_environment();
  EXPECT_EQ(std::getenv("KV_ENROLMENT_KEY"), nullptr);
  EXPECT_EQ(withheld_variable("KV_ENROLMENT_KEY"), std::optional<std::string>("secret-enrolment-key"));
  // A value set afterwards wins over the withheld one.
  {
    ScopedEnv later("KV_ENROLMENT_KEY", "later-key");
    EXPECT_EQ(withheld_variable("KV_ENROLMENT_KEY"), std::optional<std::string>("later-key"));
  }
  EXPECT_EQ(withheld_variable("KV_ENROLMENT_KEY_HINT"), std::nullopt);
}

// True once `pid` is gone or a zombie (a killed grandchild may wait for its new parent to reap it).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

// The pid a probe wrote, or 0 when the file is missing or holds no pid.
pid_t pid_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return in ? pid : 0;
}

// Probes that would stall a scan for ever end at the deadline with their whole group killed.
TEST(Process, ProbesThatDoNotEndAreKilledAtTheDeadline) {
  TempDir dir;
  struct Case {
    const char* name;
    // The probe's script; PIDFILE stands for the case's own pid file.
    std::string script;
  };
  const Case cases[] = {
      {"never-exits", "#!/bin/sh\necho $$ > PIDFILE\nprintf partial\nexec sleep 1000\n"},
      // The probe ends at once, but a child of its own keeps standard output open.
      {"grandchild", "#!/bin/sh\nsleep 1000 &\necho $! > PIDFILE\nprintf out\nexit 0\n"},
      {"closes-output", "#!/bin/sh\necho $$ > PIDFILE\nexec >&-\nexec sleep 1000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A file of its own: a probe killed before it wrote its pid leaves nothing to check, rather
    // than the pid of an earlier case.
    const auto pids = dir.path() / (std::string(c.name) + ".pid");
    std::string script = c.script;
    script.replace(script.find("PIDFILE"), 7, "'" + pids.string() + "'");
    auto probe = dir.write(c.name, script, true);
    auto r = run_process(probe.string(), {}, ProcessLimits{std::chrono::milliseconds(300)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "run " + probe.string() + ": timed out after 300 ms");
    const pid_t left = pid_in(pids);
    ASSERT_GT(left, 0) << "the probe was killed before it wrote its pid to " << pids;
    EXPECT_TRUE(wait_until([&] { return ended(left); })) << c.name << ": process " << left << " still runs";
  }
}

TEST(Process, OutputBeyondTheCapEndsTheRun) {
  auto r = run_process("/usr/bin/yes", {}, ProcessLimits{std::chrono::seconds(60), 4096});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "run /usr/bin/yes: output over 4096 bytes");
  // Exactly the cap is still a result.
  auto exact = run_process("/bin/head", {"-c", "4096", "/dev/zero"}, ProcessLimits{std::chrono::seconds(60), 4096});
  ASSERT_TRUE(exact) << exact.error().chain();
  EXPECT_EQ(exact->output.size(), 4096u);
}

}  // namespace
}  // namespace korvane::util
