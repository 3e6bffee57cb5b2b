/*
 * Eight writer threads change the organisation config and agent state in one `Shared` under their
 * write guards and save each record after the change, while three reader threads read both files
 * straight from disk and parse them until every writer has finished. The test counts failed saves
 * and reads that are missing or do not parse, wants both counts at zero and at least one read, and
 * then checks that loading the records gives the final in-memory values. For the agent state that
 * includes the enrolment credentials kept in the memory credential store.
 */
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/json.hpp"
#include "config/state.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"
#include "testing/memory_credential_store.hpp"

namespace korvane::config {
namespace {

namespace fs = std::filesystem;

// Writers change the records under their locks and save both files while readers read and parse
// the files: every read must see a whole record, and the files must end with the newest records.
TEST(StateStress, ConcurrentSavesAndReaders) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "vn.korvane.agent";
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  auto app = platform::AppStorage("vn.korvane.agent", dir, store);
  Shared shared(default_org_config(), default_agent_state());
  // The first saves make sure both files exist before any reader starts, so a read can fail only
  // through a save.
  ASSERT_TRUE(save_org_config(shared, app));
  ASSERT_TRUE(save_agent_state(shared, app));

  constexpr int kWriters = 8;
  constexpr int kRounds = 60;
  std::atomic<int> writers_left{kWriters};
  std::atomic<int> save_failures{0};
  std::atomic<int> read_failures{0};
  std::atomic<int> reads{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // `w` is copied because the loop variable changes while the threads run.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        {
          // The braces end the write guard before the save, so the change is complete when the
          // save runs and other writers can take the lock in the meantime.
          auto org = shared.org->write();
          org->name = fmt::format("writer {} round {}", w, i);
          org->backendUrl = fmt::format("https://backend-{}.example", i);
        }
        if (!save_org_config(shared, app)) ++save_failures;
        {
          auto state = shared.state->write();
          // Each writer and round gives a distinct value, for example writer 3 in round 5 adds
          // 3005, since rounds stay below 1000.
          state->notifications_muted_until = Timestamp::from_unix(1777624200 + w * 1000 + i);
          state->enrolment = EnrolmentState{fmt::format("dk-{}-{}", w, i), fmt::format("hs-{}-{}", w, i),
                                            fmt::format("tenant-{}", w), Timestamp::from_unix(1777624200)};
        }
        if (!save_agent_state(shared, app)) ++save_failures;
      }
      // The writer counts itself out only after its last save; readers read until the count
      // reaches zero.
      --writers_left;
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (writers_left.load() > 0) {
        auto org_text = platform::read_file(dir / kOrgConfigFile, kMaxOrgConfigBytes);
        if (!org_text || !from_json_text<OrgConfig>(*org_text)) ++read_failures;
        auto state_text = platform::read_file(dir / kAgentStateFile, kMaxAgentStateBytes);
        if (!state_text || !from_json_text<AgentState>(*state_text)) ++read_failures;
        ++reads;
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(save_failures.load(), 0);
  EXPECT_EQ(read_failures.load(), 0);
  EXPECT_GT(reads.load(), 0);
  // Each save writes the shared records as they are at that moment, so once all threads have
  // joined, the last save holds the final values.
  EXPECT_EQ(load_org_config(app), shared.org->snapshot());
  // The credentials in the store belong to the same, newest enrolment as the file.
  const AgentState final_state = shared.state->snapshot();
  const AgentState loaded = load_agent_state(app);
  EXPECT_TRUE(loaded == final_state);
}

}  // namespace
}  // namespace korvane::config
