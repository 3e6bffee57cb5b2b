#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/shared.hpp"
#include "support/wait.hpp"

namespace korvane::config {
namespace {

// Readers that always overlap keep the lock read-held without a break. A writer that waits must
// still get in: new readers queue behind it instead of starving it.
TEST(RwLockFairness, WaitingWriterIsNotStarvedByOverlappingReaders) {
  RwLock<int> lock(0);
  std::atomic<bool> stop{false};
  std::atomic<int> readers_in{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto guard = lock.read();
        ++readers_in;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  auto end_readers = [&] {
    stop = true;
    for (auto& t : readers) t.join();
  };
  if (!korvane::testing::wait_until([&] { return readers_in.load() >= 8; })) {
    end_readers();
    FAIL() << "the readers never got in";
  }

  std::atomic<bool> written{false};
  std::thread writer([&] {
    *lock.write() = 1;
    written = true;
  });
  const bool got_in = korvane::testing::wait_until([&] { return written.load(); });
  end_readers();
  writer.join();
  EXPECT_TRUE(got_in) << "the writer waited 10 s behind readers that kept coming";
  EXPECT_EQ(lock.snapshot(), 1);
}

}  // namespace
}  // namespace korvane::config
