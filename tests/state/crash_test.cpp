#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "config/json.hpp"
#include "config/state.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"
#include "testing/memory_credential_store.hpp"

namespace korvane::config {
namespace {

namespace fs = std::filesystem;

// The seed of a run's kill points: KORVANE_TEST_SEED when set (to replay a failed run), a fresh
// one otherwise; nullopt when the variable holds no number.
std::optional<uint32_t> kill_seed() {
  const char* given = std::getenv("KORVANE_TEST_SEED");
  if (!given || !*given) return std::random_device{}();
  uint32_t seed = 0;
  const char* end = given + std::strlen(given);
  auto [at, ec] = std::from_chars(given, end, seed);
  if (ec != std::errc() || at != end) return std::nullopt;
  return seed;
}

// Saves both records over and over until killed; exits with 1 when a save fails, since a saver
// that writes nothing would leave the first files whole whatever the kill did.
[[noreturn]] void save_forever(const Shared& shared, const platform::AppStorage& app) {
  for (unsigned i = 0;; ++i) {
    {
      auto org = shared.org->write();
      org->name = std::string(100 + i % 4000, 'x');
    }
    if (!save_org_config(shared, app)) ::_exit(1);
    shared.state->write()->last_telemetry_payload = AnyJson{{"round", i}, {"pad", std::string(i % 8000, 'y')}};
    if (!save_agent_state(shared, app)) ::_exit(1);
  }
}

// What became of a saver stopped at the entry of its `call`-th system call and killed there.
enum class Killed { AtTheCall, SaveFailed, NotTraced, Other };

// Forks a saver traced from its first instruction and kills it as its `call`-th system call
// begins, before that call runs. The files then hold what the calls before it did and nothing
// else, and the saver makes the same calls on every run, so a seed that chooses `call` chooses
// exactly where the kill lands.
Killed kill_saver_at(long call, const Shared& shared, const platform::AppStorage& app) {
  pid_t child = ::fork();
  if (child == -1) return Killed::Other;
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(2);
    ::raise(SIGSTOP);
    save_forever(shared, app);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return Killed::Other;
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 2 ? Killed::NotTraced : Killed::Other;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  // Stops at system calls alternate between a call's entry and its exit; the first is an entry.
  long entries = 0;
  bool at_entry = false;
  int pass_signal = 0;
  while (true) {
    if (::ptrace(PTRACE_SYSCALL, child, nullptr, pass_signal) != 0 || ::waitpid(child, &status, 0) != child) break;
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 1 ? Killed::SaveFailed : Killed::Other;
    if (!WIFSTOPPED(status)) return Killed::Other;
    pass_signal = 0;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass_signal = WSTOPSIG(status);
      continue;
    }
    at_entry = !at_entry;
    if (at_entry && ++entries == call) break;
  }
  ::kill(child, SIGKILL);
  if (::waitpid(child, &status, 0) != child) return Killed::Other;
  return entries == call && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? Killed::AtTheCall : Killed::Other;
}

// A process killed at any moment of a save leaves a file that still reads as a whole record.
TEST(StateCrash, KilledSaverLeavesAWholeFile) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "vn.korvane.agent";
  auto app = platform::AppStorage("vn.korvane.agent", dir, std::make_shared<platform::MemoryCredentialStore>());
  Shared shared(default_org_config(), default_agent_state());
  ASSERT_TRUE(save_org_config(shared, app));
  ASSERT_TRUE(save_agent_state(shared, app));

  const auto seed = kill_seed();
  ASSERT_TRUE(seed) << "KORVANE_TEST_SEED is not a number: " << std::getenv("KORVANE_TEST_SEED");
  // Printed with every failure below, so the run's kills can be replayed.
  SCOPED_TRACE("kills seeded " + std::to_string(*seed) + "; KORVANE_TEST_SEED=" + std::to_string(*seed) +
               " replays them");
  std::mt19937 rng(*seed);
  // A pair of saves makes a few dozen calls: the kill lands anywhere in the first several.
  std::uniform_int_distribution<long> call(1, 400);
  for (int round = 0; round < 40; ++round) {
    const long at = call(rng);
    SCOPED_TRACE("round " + std::to_string(round) + ", killed at system call " + std::to_string(at));
    const Killed killed = kill_saver_at(at, shared, app);
    ASSERT_NE(killed, Killed::NotTraced) << "the saver cannot be traced (ptrace refused)";
    ASSERT_NE(killed, Killed::SaveFailed) << "a save failed before the kill";
    ASSERT_EQ(killed, Killed::AtTheCall);

    auto org_text = platform::read_file(dir / kOrgConfigFile, kMaxOrgConfigBytes);
    ASSERT_TRUE(org_text);
    EXPECT_TRUE(from_json_text<OrgConfig>(*org_text));
    auto state_text = platform::read_file(dir / kAgentStateFile, kMaxAgentStateBytes);
    ASSERT_TRUE(state_text);
    EXPECT_TRUE(from_json_text<AgentState>(*state_text));
  }
}

}  // namespace
}  // namespace korvane::config
