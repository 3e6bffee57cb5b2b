#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/fixture.hpp"
#include "shell/runtime.hpp"

namespace korvane::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Harness;
using testing::window_config;

// Waits (bounded) until `done` holds.
template <typename Pred>
bool wait_for(std::mutex& mu, std::condition_variable& cv, Pred done, Clock::duration limit = 10s) {
  std::unique_lock lock(mu);
  return cv.wait_for(lock, limit, done);
}

TEST(HandOffConcurrency, ManyWorkersAtOnceGetTheirResultsFromTheMainThread) {
  AppOptions o;
  o.context.tray.id = "main";
  o.context.tray.icon = RgbaView{1, 1, nullptr};
  Harness h(std::move(o));
  const App& app = h.a();
  ASSERT_TRUE(app.build_window(window_config("main")));

  constexpr int kWorkers = 16;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      auto tray = app.tray_by_id("main");
      for (int i = 0; i < kRounds; ++i) {
        bool ok = app.show_window("main").has_value() && app.focus_window("main").has_value() &&
                  app.get_window("main")->state().has_value() && tray &&
                  tray->set_tooltip(fmt::format("{}-{}", w, i)).has_value() &&
                  app.emit_to("main", "tick", i).has_value();
        if (w % 4 == 0) ok = ok && !app.build_window(window_config("main")).has_value();
        if (!ok) ++failures;
      }
      if (++finished == kWorkers) app.exit(0);
    });
  }
  EXPECT_EQ(app.run(), 0);
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(h.backend->off_main_calls(), 0);
}

TEST(HandOffConcurrency, WaitersAreReleasedWhenTheLoopEnds) {
  Harness h;
  const App& app = h.a();
  ASSERT_TRUE(app.build_window(window_config("main")));
  std::atomic<int> succeeded{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      // Calls until the loop is gone; none may hang.
      for (;;) {
        auto r = app.hide_window("main");
        if (!r) {
          EXPECT_EQ(r.error().outermost(), "the application's main loop has ended");
          ++refused;
          return;
        }
        if (++succeeded == 200) app.exit(0);
      }
    });
  }
  EXPECT_EQ(app.run(), 0);
  for (auto& t : workers) t.join();
  EXPECT_EQ(refused.load(), 8);
  EXPECT_EQ(h.backend->off_main_calls(), 0);
}

TEST(HandOffConcurrency, TaskAnswersAreDeliveredOnceOnTheMainThread) {
  HeadlessBackend* backend = nullptr;
  std::thread driver;
  AppOptions o;
  // Each call is answered from a runtime task, the last one by dropping its responder.
  o.invoke = [](Invocation& inv) {
    inv.app.runtime().spawn([r = std::move(inv.responder), n = inv.command]() mutable {
      if (n != "drop") r.resolve(n);
    });
    return true;
  };
  constexpr uint64_t kCalls = 50;
  o.setup = [&](const App& app) -> util::Status {
    auto built = app.build_window(window_config("main"));
    if (!built) return util::fail(built.error());
    driver = std::thread([&, app] {
      for (uint64_t i = 1; i <= kCalls; ++i) {
        backend->invoke(InvokeRequest{i == kCalls ? "drop" : "c" + std::to_string(i), nlohmann::json::object(), "main",
                                      HeadlessBackend::kOrigin, i});
      }
      bool all = false;
      for (int spin = 0; spin < 1000 && !all; ++spin) {
        all = backend->answers().size() >= kCalls;
        if (!all) std::this_thread::sleep_for(5ms);
      }
      app.exit(0);
    });
    return {};
  };
  Harness h(std::move(o));
  backend = h.backend;
  EXPECT_EQ(h.a().run(), 0);
  driver.join();
  for (uint64_t i = 1; i <= kCalls; ++i) {
    auto answers = h.backend->answers_for(i);
    ASSERT_EQ(answers.size(), 1u) << i;
    EXPECT_EQ(answers[0].ok, i != kCalls);
  }
  EXPECT_EQ(h.backend->off_main_calls(), 0);
}

TEST(HandOffConcurrency, BackgroundLoopServesTheTestThread) {
  std::vector<std::string> seen;  // written on the loop thread only, read after stop()
  AppOptions o;
  o.context.tray.id = "main";
  o.window_event = [&](const Window& w, WindowEvent& e) {
    if (e.kind() == WindowEvent::Kind::close_requested) {
      seen.push_back("close " + w.label());
      e.prevent_close();
    }
  };
  BackgroundApp bg(std::move(o), [&](const App&, const RunEvent& e) {
    if (e.kind == RunEvent::Kind::reopen) seen.push_back("reopen");
  });
  const App& app = bg.app();
  EXPECT_FALSE(app.is_main_thread());
  ASSERT_TRUE(app.build_window(window_config("main")));
  app.tray_by_id("main")->on_menu_event([&](const App&, const MenuEvent& e) { seen.push_back("menu " + e.item_id); });
  EXPECT_FALSE(bg.backend().request_close("main"));
  bg.backend().reopen();
  bg.backend().menu_choice("main", "about");
  EXPECT_TRUE(app.get_window("main"));
  EXPECT_EQ(bg.stop(3), 3);
  EXPECT_THAT(seen, ::testing::ElementsAre("close main", "reopen", "menu about"));
  EXPECT_EQ(bg.backend().off_main_calls(), 0);
}

TEST(RuntimeConcurrency, TasksAndBlockingWork) {
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  Runtime rt(RuntimeOptions{2, 2});
  auto owned = std::make_unique<int>(3);  // move-only capture
  for (int i = 0; i < 20; ++i) {
    rt.spawn([&, p = i == 0 ? std::move(owned) : nullptr] {
      std::lock_guard lock(mu);
      done += p ? *p : 1;
      cv.notify_all();
    });
  }
  EXPECT_TRUE(wait_for(mu, cv, [&] { return done == 22; }));
  auto sum = rt.spawn_blocking([] { return 40 + 2; });
  EXPECT_EQ(sum.get(), 42);
  auto thrown = rt.spawn_blocking([]() -> int { throw std::runtime_error("scan failed"); });
  EXPECT_THROW(thrown.get(), std::runtime_error);
  // A task may wait for blocking work without starving it.
  std::promise<int> out;
  auto got = out.get_future();
  rt.spawn([&] { out.set_value(rt.spawn_blocking([] { return 7; }).get()); });
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.get(), 7);
}

TEST(RuntimeConcurrency, HeldBlockingWorkGetsFurtherThreadsUpToTheBoundAndWorkersStayFree) {
  std::mutex mu;
  std::condition_variable cv;
  int holding = 0;
  bool released = false;
  auto hold = [&] {
    std::unique_lock lock(mu);
    ++holding;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  };
  Runtime rt(RuntimeOptions{1, 1, 3});
  rt.spawn_blocking_detached(hold);
  rt.spawn_blocking_detached(hold);
  // A blocking timer's tick is blocking work too, and the one worker is never taken by it.
  auto timer = rt.every_blocking(1h, [&](Clock::time_point) { hold(); });
  EXPECT_TRUE(wait_for(mu, cv, [&] { return holding == 3; })) << holding << " held";
  std::promise<int> on_worker;
  rt.spawn([&] { on_worker.set_value(5); });
  auto worker_answer = on_worker.get_future();
  ASSERT_EQ(worker_answer.wait_for(10s), std::future_status::ready);
  // At the bound, further blocking work waits for a thread.
  auto late = rt.spawn_blocking([] { return 7; });
  EXPECT_EQ(late.wait_for(50ms), std::future_status::timeout);
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(late.get(), 7);
  timer.cancel();
}

struct TickLog {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Clock::time_point> scheduled, fired;
  void add(Clock::time_point s) {
    std::lock_guard lock(mu);
    scheduled.push_back(s);
    fired.push_back(Clock::now());
    cv.notify_all();
  }
  bool wait_count(size_t n) {
    return wait_for(mu, cv, [&] { return scheduled.size() >= n; });
  }
};

TEST(TimerConcurrency, FirstTickFiresAtOnce) {
  TickLog log;
  Runtime rt;  // destroyed first: no tick outlives the log
  auto before = Clock::now();
  auto timer = rt.every(1h, [&](Clock::time_point s) { log.add(s); });
  auto after = Clock::now();
  ASSERT_TRUE(log.wait_count(1));
  std::lock_guard lock(log.mu);
  EXPECT_GE(log.scheduled[0], before);
  EXPECT_LE(log.scheduled[0], after);
  EXPECT_EQ(log.scheduled.size(), 1u);
  timer.cancel();
}

TEST(TimerConcurrency, MissedTicksFireAtOnceOneAfterAnother) {
  constexpr auto period = 50ms;
  TickLog log;
  std::atomic<bool> slow{true};
  Clock::time_point slow_end;
  Runtime rt;
  auto timer = rt.every(period, [&](Clock::time_point s) {
    log.add(s);
    if (slow.exchange(false)) {
      // The first tick overruns until three and a half periods have passed.
      std::this_thread::sleep_until(s + period * 7 / 2);
      slow_end = Clock::now();
    }
  });
  ASSERT_TRUE(log.wait_count(6));
  timer.cancel();
  std::lock_guard lock(log.mu);
  const auto start = log.scheduled[0];
  for (size_t k = 0; k < log.scheduled.size(); ++k) {
    EXPECT_EQ(log.scheduled[k], start + period * static_cast<int>(k)) << k;  // the schedule does not drift
    EXPECT_GE(log.fired[k], log.scheduled[k]) << k;                          // never early
  }
  // Ticks 1 to 3 were due while the slow one ran: none was skipped, each came after it.
  for (size_t k = 1; k <= 3; ++k) {
    EXPECT_LT(log.scheduled[k], slow_end) << k;
    EXPECT_GE(log.fired[k], slow_end) << k;
  }
  // Tick 4 was not due yet and waits for its time.
  EXPECT_GE(log.fired[4], start + period * 4);
}

TEST(TimerConcurrency, SeveralTimersKeepTheirOwnSchedules) {
  const std::vector<Clock::duration> periods = {20ms, 30ms, 50ms};
  std::vector<std::unique_ptr<TickLog>> logs;
  std::atomic<int> overlapping{0};
  std::vector<std::unique_ptr<std::atomic<bool>>> inside;
  Runtime rt(RuntimeOptions{2, 1});
  std::vector<PeriodicTimer> timers;
  for (size_t i = 0; i < periods.size(); ++i) {
    logs.push_back(std::make_unique<TickLog>());
    inside.push_back(std::make_unique<std::atomic<bool>>(false));
  }
  for (size_t i = 0; i < periods.size(); ++i) {
    timers.push_back(rt.every(periods[i], [&, i](Clock::time_point s) {
      if (inside[i]->exchange(true)) ++overlapping;
      logs[i]->add(s);
      std::this_thread::sleep_for(5ms);
      inside[i]->store(false);
    }));
  }
  for (auto& log : logs) ASSERT_TRUE(log->wait_count(6));
  for (auto& t : timers) t.cancel();
  EXPECT_EQ(overlapping.load(), 0);
  for (size_t i = 0; i < periods.size(); ++i) {
    std::lock_guard lock(logs[i]->mu);
    for (size_t k = 0; k < logs[i]->scheduled.size(); ++k) {
      EXPECT_EQ(logs[i]->scheduled[k], logs[i]->scheduled[0] + periods[i] * static_cast<int>(k));
    }
  }
}

TEST(TimerConcurrency, CancelledTimerStopsTicking) {
  TickLog log, witness;
  Runtime rt;
  auto timer = rt.every(10ms, [&](Clock::time_point s) { log.add(s); });
  ASSERT_TRUE(log.wait_count(3));
  timer.cancel();
  size_t count;
  {
    std::lock_guard lock(log.mu);
    count = log.scheduled.size();
  }
  // A second timer of the same period on the same pool: by its sixth tick the first would have
  // ticked again had it not been cancelled.
  auto second = rt.every(10ms, [&](Clock::time_point s) { witness.add(s); });
  ASSERT_TRUE(witness.wait_count(6));
  second.cancel();
  std::lock_guard lock(log.mu);
  EXPECT_LE(log.scheduled.size(), count + 1);  // at most one that was already running
}

// A tick already due when cancel() is called but held up behind other work on its pool does not
// run once the pool is free: no tick starts after cancel() returns.
TEST(TimerConcurrency, ATickHeldUpBehindOtherWorkDoesNotStartAfterCancel) {
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "every_blocking" : "every");
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false, released = false;
    auto hold = [&] {
      std::unique_lock lock(mu);
      holding = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    };
    std::atomic<int> ticks{0};
    // One thread in each pool, and the pool the ticks run on cannot grow.
    Runtime rt(RuntimeOptions{1, 1, 1});
    if (blocking) {
      rt.spawn_blocking_detached(hold);
    } else {
      rt.spawn(hold);
    }
    ASSERT_TRUE(wait_for(mu, cv, [&] { return holding; }));
    auto count = [&](Clock::time_point) { ++ticks; };
    auto timer = blocking ? rt.every_blocking(1h, count) : rt.every(1h, count);
    // The first tick is due at once; a blocking timer's wait ends on the free worker and posts the
    // tick behind the held task. Nothing shows when that has happened: this is time for it.
    std::this_thread::sleep_for(50ms);
    timer.cancel();
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    // The pool's one thread runs what was posted in order: by this task's end the tick is done with.
    std::promise<void> flushed;
    auto after = flushed.get_future();
    auto flush = [&] { flushed.set_value(); };
    if (blocking) {
      rt.spawn_blocking_detached(flush);
    } else {
      rt.spawn(flush);
    }
    ASSERT_EQ(after.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(ticks.load(), 0);
  }
}

}  // namespace
}  // namespace korvane::shell
