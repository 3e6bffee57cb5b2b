#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "util/error.hpp"
#include "util/hand_off.hpp"

namespace korvane::shell::gtk {

// Carries work to the thread that runs the GLib default main context. Work posted from any
// thread runs there in posting order; a call made on that thread itself runs at once, so it
// never waits on itself. Once stopped, queued and later calls are refused instead of waiting for
// a loop that will not run again.
class MainThread {
 public:
  // Binds to the calling thread, which is to run the default main context.
  MainThread();
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // Moves the binding to the calling thread (before that thread runs the loop).
  void bind_to_current_thread() {
    std::lock_guard lock(mu_);
    owner_ = std::this_thread::get_id();
  }
  [[nodiscard]] bool is_current() const {
    std::lock_guard lock(mu_);
    return std::this_thread::get_id() == owner_;
  }

  // Runs `fn` on the main thread later. When the job will never run (stopped before, or stopped
  // while it waits), `dropped` runs instead, on the thread that stops; false when refused at once.
  bool post(std::function<void()> fn, std::function<void()> dropped = {});

  // Runs `fn` on the main thread and returns its result: at once when called there, else after
  // waiting for the main loop to run it. Refused with an error once stopped. When `fn` throws on
  // the loop, the caller gets the exception's message as the error.
  template <typename T>
  util::Result<T> call(std::function<util::Result<T>()> fn) {
    if (is_current()) return fn();
    return hand_off<util::Result<T>>(std::move(fn));
  }
  util::Status call(std::function<util::Status()> fn) {
    if (is_current()) return fn();
    return hand_off<util::Status>(std::move(fn));
  }

  // Ends the hand-off: everything still queued is refused, and so is every later call.
  void stop();
  [[nodiscard]] bool stopped() const;
  // Jobs posted and not yet run (tests).
  [[nodiscard]] size_t queued() const;

  static constexpr const char* kEnded = "the main loop has ended";

 private:
  struct Job {
    std::function<void()> run;
    std::function<void()> dropped;
  };

  template <typename R>
  R hand_off(std::function<R()> fn) {
    return util::hand_off<R>([this](std::function<void()> task) { post(std::move(task)); }, fn, kEnded);
  }

  static int dispatch(void* self);
  void drain();

  std::thread::id owner_;
  mutable std::mutex mu_;
  std::deque<Job> queue_;
  bool scheduled_ = false;
  bool stopped_ = false;
  unsigned source_ = 0;
};

}  // namespace korvane::shell::gtk
