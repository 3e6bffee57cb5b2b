#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/shared.hpp"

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
  while (readers_in.load() < 8) std::this_thread::yield();

  std::atomic<bool> written{false};
  std::thread writer([&] {
    *lock.write() = 1;
    written = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!written.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool got_in = written.load();
  stop = true;
  for (auto& t : readers) t.join();
  writer.join();
  EXPECT_TRUE(got_in) << "the writer waited 10 s behind readers that kept coming";
  EXPECT_EQ(lock.snapshot(), 1);
}

}  // namespace
}  // namespace korvane::config
