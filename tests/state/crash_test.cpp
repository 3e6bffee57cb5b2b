#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config/json.hpp"
#include "config/state.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"
#include "testing/memory_credential_store.hpp"

namespace korvane::config {
namespace {

namespace fs = std::filesystem;

// The seed of a run's random delays: KORVANE_TEST_SEED when set (to replay a failed run), a fresh
// one otherwise; nullopt when the variable holds no number.
std::optional<uint32_t> delay_seed() {
  const char* given = std::getenv("KORVANE_TEST_SEED");
  if (!given || !*given) return std::random_device{}();
  uint32_t seed = 0;
  const char* end = given + std::strlen(given);
  auto [at, ec] = std::from_chars(given, end, seed);
  if (ec != std::errc() || at != end) return std::nullopt;
  return seed;
}

// A process killed at any moment of a save leaves a file that still reads as a whole record.
TEST(StateCrash, KilledSaverLeavesAWholeFile) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "vn.korvane.agent";
  auto app = platform::AppStorage("vn.korvane.agent", dir, std::make_shared<platform::MemoryCredentialStore>());
  Shared shared(default_org_config(), default_agent_state());
  ASSERT_TRUE(save_org_config(shared, app));
  ASSERT_TRUE(save_agent_state(shared, app));

  const auto seed = delay_seed();
  ASSERT_TRUE(seed) << "KORVANE_TEST_SEED is not a number: " << std::getenv("KORVANE_TEST_SEED");
  // Printed with every failure below, so the run's delays can be replayed.
  SCOPED_TRACE("delays seeded " + std::to_string(*seed) + "; KORVANE_TEST_SEED=" + std::to_string(*seed) +
               " replays them");
  std::mt19937 rng(*seed);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  for (int round = 0; round < 40; ++round) {
    pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      for (unsigned i = 0;; ++i) {
        {
          auto org = shared.org->write();
          org->name = std::string(100 + i % 4000, 'x');
        }
        (void)save_org_config(shared, app);
        shared.state->write()->last_telemetry_payload = AnyJson{{"round", i}, {"pad", std::string(i % 8000, 'y')}};
        (void)save_agent_state(shared, app);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    auto org_text = platform::read_file(dir / kOrgConfigFile, kMaxOrgConfigBytes);
    ASSERT_TRUE(org_text) << "round " << round;
    EXPECT_TRUE(from_json_text<OrgConfig>(*org_text)) << "round " << round;
    auto state_text = platform::read_file(dir / kAgentStateFile, kMaxAgentStateBytes);
    ASSERT_TRUE(state_text) << "round " << round;
    EXPECT_TRUE(from_json_text<AgentState>(*state_text)) << "round " << round;
  }
}

}  // namespace
}  // namespace korvane::config
