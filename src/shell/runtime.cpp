#include "shell/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "util/guard.hpp"

namespace korvane::shell {

namespace {

// One io_context run by a set of threads; each thread keeps the pool alive, so a pool whose last
// owner lets go from inside one of its own tasks is destroyed only once that thread is out. A pool
// counts its tasks from posting to end and adds a thread, up to its bound, when a task would
// otherwise wait for a taken one.
class Pool : public std::enable_shared_from_this<Pool> {
  // An io_context whose handlers can be destroyed before it goes.
  struct Context : asio::io_context {
    using asio::io_context::shutdown;
  };

 public:
  Pool() : guard_(asio::make_work_guard(ctx_)) {}
  static std::shared_ptr<Pool> start(size_t threads, size_t max_threads) {
    auto pool = std::make_shared<Pool>();
    if (threads == 0) threads = 1;
    std::lock_guard lock(pool->mu_);
    pool->max_threads_ = std::max(threads, max_threads);
    for (size_t i = 0; i < threads; ++i) pool->add_thread();
    return pool;
  }
  asio::io_context& ctx() { return ctx_; }
  void task_began() {
    std::lock_guard lock(mu_);
    ++load_;
    if (!stopped_ && load_ > threads_.size() && threads_.size() < max_threads_) add_thread();
  }
  void task_ended() {
    std::lock_guard lock(mu_);
    --load_;
  }
  void stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      guard_.reset();
      ctx_.stop();
      threads.swap(threads_);
    }
    for (auto& t : threads) {
      // The last handle to the application may be dropped by a task on this very pool.
      if (t.get_id() == std::this_thread::get_id()) {
        std::lock_guard lock(mu_);
        detached_ = true;
        t.detach();
      } else if (t.joinable()) {
        t.join();
      }
    }
  }
  // Destroys what a stopped pool will never run. A task may hold the pool's own owner (one that
  // captured the application): kept until the pool goes, it would keep both alive for good. Not
  // while a thread of the pool may still be in its loop (stop() came from one), and once only: a
  // task destroyed here may end the runtime, whose shutdown comes back here.
  void discard() {
    {
      std::lock_guard lock(mu_);
      if (!stopped_ || detached_ || discarded_) return;
      discarded_ = true;
    }
    ctx_.shutdown();
  }

 private:
  // Under mu_.
  void add_thread() {
    threads_.emplace_back([self = shared_from_this()] { self->ctx_.run(); });
  }

  Context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
  size_t max_threads_ = 1;
  size_t load_ = 0;
  bool stopped_ = false;
  bool detached_ = false;
  bool discarded_ = false;
};

// A task on `pool`, counted from here to its end (a task a stopping pool drops is not uncounted:
// that pool takes no more).
void post_counted(Pool& pool, const char* what, UniqueTask task) {
  pool.task_began();
  asio::post(pool.ctx(), [&pool, what, t = std::move(task)]() mutable {
    util::guard(what, t);
    pool.task_ended();
  });
}

}  // namespace

struct PeriodicTimer::State : std::enable_shared_from_this<PeriodicTimer::State> {
  // The timer waits on `waits`; its ticks run there too, or are posted to `ticks` when given.
  State(Pool& waits, Pool* ticks, Clock::duration period, std::function<void(Clock::time_point)> tick)
      : waits(waits),
        ticks(ticks),
        timer(std::in_place, waits.ctx()),
        period(period),
        tick(std::move(tick)),
        start(Clock::now()) {}
  // Both alive while a tick runs: it runs on a thread of one of them.
  Pool& waits;
  Pool* ticks;
  // Reset by the runtime's shutdown, while its io_context still exists.
  std::optional<asio::steady_timer> timer;
  Clock::duration period;
  std::function<void(Clock::time_point)> tick;
  Clock::time_point start;
  uint64_t next = 0;
  std::atomic<bool> cancelled{false};
  std::mutex mu;

  void arm() {
    std::lock_guard lock(mu);
    if (cancelled || !timer) return;
    timer->expires_at(start + period * static_cast<Clock::rep>(next));
    timer->async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec || self->cancelled) return;
      auto scheduled = self->start + self->period * static_cast<Clock::rep>(self->next);
      // The next wait starts once this tick is over, so the ticks of one timer never overlap.
      if (self->ticks) {
        post_counted(*self->ticks, "timer tick", [self, scheduled] { self->fire(scheduled); });
      } else {
        self->fire(scheduled);
      }
    });
  }
  // A tick that throws is logged; the timer goes on. Whether the timer was cancelled is asked
  // when the tick starts, under the lock cancel() takes: a tick posted to the blocking pool before
  // cancel() but run after it does not start.
  void fire(Clock::time_point scheduled) {
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
    }
    util::guard("timer tick", [&] { tick(scheduled); });
    ++next;
    arm();
  }
};

void PeriodicTimer::cancel() const {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->cancelled = true;
  if (state_->timer) state_->timer->cancel();
}

struct Runtime::Impl {
  static size_t worker_count(size_t asked) {
    if (asked) return asked;
    return std::max<size_t>(4, std::thread::hardware_concurrency());
  }
  explicit Impl(const RuntimeOptions& o)
      : workers(Pool::start(worker_count(o.workers), 0)),
        blocking(Pool::start(o.blocking_threads, o.max_blocking_threads)) {}
  std::shared_ptr<Pool> workers;
  std::shared_ptr<Pool> blocking;
  std::mutex timers_mu;
  std::vector<std::weak_ptr<PeriodicTimer::State>> timers;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_shared<Impl>(options)) {}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  // The tasks destroyed at the end may hold the last handle to this runtime's owner.
  auto impl = impl_;
  impl->workers->stop();
  impl->blocking->stop();
  // A waiting timer and its io_context keep each other alive; end the wait here.
  std::vector<std::weak_ptr<PeriodicTimer::State>> timers;
  {
    std::lock_guard lock(impl->timers_mu);
    timers.swap(impl->timers);
  }
  for (auto& weak : timers) {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mu);
      state->cancelled = true;
      state->timer.reset();
    }
  }
  timers.clear();
  impl->workers->discard();
  impl->blocking->discard();
}

// A task that throws is logged and ends; its worker thread goes on with the next one.
void Runtime::spawn(UniqueTask task) {
  post_counted(*impl_->workers, "task", std::move(task));
}

void Runtime::post_blocking(UniqueTask task) {
  post_counted(*impl_->blocking, "blocking task", std::move(task));
}

PeriodicTimer Runtime::every(Clock::duration period, std::function<void(Clock::time_point)> tick) {
  return start_timer(false, period, std::move(tick));
}

PeriodicTimer Runtime::every_blocking(Clock::duration period, std::function<void(Clock::time_point)> tick) {
  return start_timer(true, period, std::move(tick));
}

PeriodicTimer Runtime::start_timer(bool blocking, Clock::duration period, std::function<void(Clock::time_point)> tick) {
  if (period <= Clock::duration::zero()) period = Clock::duration(1);
  // Every timer waits on the workers, which nothing holds for long; a blocking one posts its ticks.
  auto state = std::make_shared<PeriodicTimer::State>(*impl_->workers, blocking ? impl_->blocking.get() : nullptr,
                                                      period, std::move(tick));
  {
    std::lock_guard lock(impl_->timers_mu);
    auto& list = impl_->timers;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
    list.push_back(state);
  }
  state->arm();
  return PeriodicTimer(state);
}

}  // namespace korvane::shell
