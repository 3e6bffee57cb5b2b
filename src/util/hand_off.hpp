#pragma once
// Carrying one call to the thread that runs a loop and waiting there for its result. The result
// is told under a lock the waiter waits on: a promise would tell it through the standard library's
// own atomics, which ThreadSanitizer cannot see, when a task is dropped unrun.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "util/error.hpp"
#include "util/guard.hpp"

namespace korvane::util {

namespace detail {

template <typename R>
struct HandOffSlot {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::optional<R> value;  // none when the task was dropped unrun
  void end(std::optional<R> v) {
    {
      std::lock_guard lock(mu);
      if (ended) return;
      ended = true;
      value = std::move(v);
    }
    cv.notify_all();
  }
};

// Lives only in the posted task: a task destroyed unrun ends its slot as dropped.
template <typename R>
struct HandOffTask {
  std::shared_ptr<HandOffSlot<R>> slot;
  HandOffTask() = default;
  HandOffTask(const HandOffTask&) = delete;
  HandOffTask& operator=(const HandOffTask&) = delete;
  ~HandOffTask() {
    if (slot) slot->end(std::nullopt);
  }
};

}  // namespace detail

// Gives `post` a task that runs `fn`, then waits for the task and returns what `fn` returned (a
// util::Result or util::Status). An exception `fn` throws comes back as an error with its
// message, so nothing crosses from the loop's thread into the caller's. When the task is
// destroyed unrun (the loop refused it or ended first), the error says `ended`. `fn` is used by
// reference: the caller waits until it has run or will never run.
template <typename R, typename Post, typename F>
R hand_off(Post&& post, F& fn, const std::string& ended) {
  auto slot = std::make_shared<detail::HandOffSlot<R>>();
  auto task = std::make_shared<detail::HandOffTask<R>>();
  task->slot = slot;
  std::forward<Post>(post)(std::function<void()>([task = std::move(task), &fn] {
    try {
      task->slot->end(R(fn()));
    } catch (...) {
      task->slot->end(R(fail(std::string(current_exception_message()))));
    }
  }));
  std::unique_lock lock(slot->mu);
  slot->cv.wait(lock, [&] { return slot->ended; });
  if (slot->value) return std::move(*slot->value);
  return fail(ended);
}

}  // namespace korvane::util
