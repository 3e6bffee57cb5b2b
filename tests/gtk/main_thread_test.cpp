/*
 * Exercises MainThread, which runs posted jobs and call<> bodies on the test thread where each
 * MainThread is built. It does so only when the GLib default context turns. spin_until turns that
 * context while it waits, and wait_until waits without turning it. The tests cover a call made on
 * the main thread, a worker's call and its result, posting order, stop(), and jobs or calls that
 * throw.
 */
#include "shell/gtk/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/wait.hpp"

namespace {

using korvane::shell::gtk::MainThread;
// Waits without turning the main context.
using korvane::testing::wait_until;
using korvane::util::Result;
using namespace std::chrono_literals;

// Turns the default main context on this thread until `done` holds or the time is up.
template <typename Pred>
bool spin_until(Pred done, std::chrono::milliseconds limit = 5s) {
  // The deadline is checked only after done() fails once, so a predicate that already holds
  // returns true at once.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The iteration does not block, and the 1 ms sleep keeps the loop from busy-spinning between
    // checks.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(MainThread, CallOnTheMainThreadRunsAtOnceWithoutALoop) {
  MainThread main;
  // No loop turns here: waiting would hang, so the call must run inline.
  Result<int> r = main.call<int>([] { return Result<int>(7); });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
  // And a call made from inside a job on the main thread does the same.
  std::atomic<int> nested{0};
  // The outer job runs only once spin_until turns the context, and the inner call then runs inline
  // inside it.
  main.post([&] { nested = *main.call<int>([] { return Result<int>(8); }); });
  ASSERT_TRUE(spin_until([&] { return nested.load() == 8; }));
}

TEST(MainThread, WorkerCallRunsOnTheMainThreadAndReturnsItsResult) {
  MainThread main;
  std::thread::id main_id = std::this_thread::get_id();
  auto worker = std::async(std::launch::async, [&] {
    return main.call<std::thread::id>([] { return Result<std::thread::id>(std::this_thread::get_id()); });
  });
  // The worker stays blocked in call until this thread turns the context, so a plain wait here
  // would never end.
  ASSERT_TRUE(spin_until([&] { return worker.wait_for(0s) == std::future_status::ready; }));
  auto r = worker.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, main_id);

  auto failing = std::async(std::launch::async, [&] {
    // Without a type argument, call returns a Status, and the failure's message comes back as the
    // outermost error.
    return main.call([] { return korvane::util::Status(korvane::util::fail("window not found: x")); });
  });
  ASSERT_TRUE(spin_until([&] { return failing.wait_for(0s) == std::future_status::ready; }));
  auto s = failing.get();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().outermost(), "window not found: x");
}

TEST(MainThread, KeepsPostingOrderAcrossThreads) {
  MainThread main;
  std::vector<int> seen;
  std::thread a([&] {
    for (int i = 0; i < 200; ++i) main.post([&seen, i] { seen.push_back(i); });
  });
  // Joining first means all 200 posts are queued before the -1, so -1 has to come last.
  a.join();
  main.post([&] { seen.push_back(-1); });
  ASSERT_TRUE(spin_until([&] { return seen.size() == 201; }));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(seen[size_t(i)], i);
  EXPECT_EQ(seen.back(), -1);
}

TEST(MainThread, StopReleasesWaitingCallersAndRefusesLaterOnes) {
  MainThread main;
  std::atomic<bool> ran{false};
  auto waiting = std::async(std::launch::async, [&] {
    return main.call<int>([&] {
      ran = true;
      return Result<int>(1);
    });
  });
  // The loop never turns: only stop() can release the caller, once its call is queued.
  ASSERT_TRUE(wait_until([&] { return main.queued() == 1; }));
  // The queued call fails with kEnded and its body never runs, as ran stays false.
  main.stop();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), MainThread::kEnded);
  EXPECT_FALSE(ran);

  bool dropped = false;
  // After stop, post reports false.
  EXPECT_FALSE(main.post([] {}, [&] { dropped = true; }));
  auto late = std::async(std::launch::async, [&] { return main.call<int>([] { return Result<int>(2); }); });
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(late.get());
  // Nothing queued before stop runs afterwards either.
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(ran);
}

TEST(MainThread, AJobThatThrowsNeitherStopsTheOthersNorStrandsItsCaller) {
  MainThread main;
  std::vector<int> seen;
  // Each throw is caught per job: the next post still runs, and the throwing call's caller gets
  // the exception's message as its error.
  main.post([] { throw std::runtime_error("job failed"); });
  main.post([&] { seen.push_back(1); });
  auto caller = std::async(std::launch::async, [&] {
    return main.call<int>([]() -> Result<int> { throw std::runtime_error("call failed"); });
  });
  ASSERT_TRUE(spin_until([&] { return caller.wait_for(0s) == std::future_status::ready; }));
  auto r = caller.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "call failed");
  EXPECT_EQ(seen, std::vector<int>{1});
}

}  // namespace
