#pragma once
// Worker threads for detached tasks, a pool for blocking work, and periodic timers on the steady
// clock. Work that blocks (HTTP, scans, child processes) goes to the blocking pool, and a worker
// never waits for it: a flood of slow exchanges then cannot leave the pages' commands no worker.
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace korvane::shell {

// A move-only nullary task (a lambda may capture a Responder or a promise).
class UniqueTask {
 public:
  UniqueTask() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueTask>>>
  UniqueTask(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}  // NOLINT
  void operator()() { impl_->run(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct Impl final : Base {
    explicit Impl(F&& f) : f(std::move(f)) {}
    explicit Impl(const F& f) : f(f) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

// Ticks of one periodic timer. The k-th tick is scheduled at start + k * period (the first at
// once); a tick whose time has passed fires at once, so ticks missed while the callback ran (or the
// machine was busy) fire one after another until the schedule is caught up. The callback of one
// timer never runs twice at the same time.
class PeriodicTimer {
 public:
  using Clock = std::chrono::steady_clock;
  PeriodicTimer() = default;
  // No tick starts after this returns; a running one finishes.
  void cancel() const;
  struct State;
  explicit PeriodicTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

struct RuntimeOptions {
  // 0: one per processor, at least four.
  size_t workers = 0;
  // The blocking pool starts with `blocking_threads` and adds one whenever a task is posted while
  // every thread is taken, up to `max_blocking_threads`: a scan never queues behind exchanges
  // that hang at a slow backend.
  size_t blocking_threads = 8;
  size_t max_blocking_threads = 64;
};

class Runtime {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Runtime(RuntimeOptions options = {});
  // Stops the pools: queued tasks are dropped (destroyed, so what they hold goes with them),
  // running ones are joined (not from a pool thread).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A detached task on the worker pool. One that throws is logged at warn and ends alone.
  void spawn(UniqueTask task);
  // A detached task on the blocking pool. One that throws is logged at warn and ends alone.
  void spawn_blocking_detached(UniqueTask task) { post_blocking(std::move(task)); }
  // `f` on the blocking pool; the future holds its result (or its exception). Never wait for it
  // on a worker.
  template <typename F>
  auto spawn_blocking(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    std::packaged_task<R()> task(std::forward<F>(f));
    auto future = task.get_future();
    post_blocking(UniqueTask(std::move(task)));
    return future;
  }
  // Calls `tick(scheduled time)` on the worker pool, first at once, then every `period`. A tick
  // that throws is logged at warn and the timer goes on.
  PeriodicTimer every(Clock::duration period, std::function<void(Clock::time_point scheduled)> tick);
  // The same with the ticks on the blocking pool, for a tick that blocks (an exchange).
  PeriodicTimer every_blocking(Clock::duration period, std::function<void(Clock::time_point scheduled)> tick);

  void shutdown();

 private:
  void post_blocking(UniqueTask task);
  PeriodicTimer start_timer(bool blocking, Clock::duration period, std::function<void(Clock::time_point)> tick);
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvane::shell
