#pragma once
// Runs of one kind of work, at most one at a time and at most one more waiting. A request that
// comes while a run is going joins the waiting run (the newest request's work replaces what the
// waiting run would do) and gets that run's result; a flood of requests thus costs two runs.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "util/guard.hpp"

namespace korvane::shell {

template <typename Result>
class Coalescer : public std::enable_shared_from_this<Coalescer<Result>> {
 public:
  using Done = std::function<void(const Result&)>;

  // The completion of one run, handed to its start. Move-only; the first call finishes the run
  // and any later one is ignored (returns false). Destroyed unfinished, it finishes the run with
  // the coalescer's dropped result, so a run that gives up, throws or is never scheduled cannot
  // keep every later request waiting.
  class Finish {
   public:
    Finish(Finish&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Finish& operator=(Finish&& other) noexcept {
      if (this != &other) {
        drop();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Finish(const Finish&) = delete;
    Finish& operator=(const Finish&) = delete;
    ~Finish() { drop(); }

    bool operator()(Result result) {
      auto owner = std::exchange(owner_, nullptr);
      if (!owner) return false;
      owner->finished(std::move(result));
      return true;
    }

   private:
    friend class Coalescer;
    explicit Finish(std::shared_ptr<Coalescer> owner) : owner_(std::move(owner)) {}
    void drop() noexcept {
      if (auto owner = std::exchange(owner_, nullptr)) owner->finished(owner->dropped_);
    }
    std::shared_ptr<Coalescer> owner_;
  };

  // Starts one run and returns; the run finishes it through `finish`, from any thread.
  using Start = std::function<void(Finish finish)>;

  // `dropped` is what the callers of a run get when its completion is dropped unfinished.
  static std::shared_ptr<Coalescer> make(Result dropped) {
    return std::shared_ptr<Coalescer>(new Coalescer(std::move(dropped)));
  }

  // `done` (may be empty) is called with the result of the run this request joins. `start` and
  // `done` may be called from whatever destroys an unfinished Finish (a task dropped by a stopping
  // pool, a test's fixture going out of scope), so what they capture must outlive every Finish of
  // this coalescer, not only the call to request().
  void request(Start start, Done done) {
    {
      std::lock_guard lock(mu_);
      if (running_) {
        if (!waiting_) waiting_.emplace();
        waiting_->start = std::move(start);
        if (done) waiting_->joined.push_back(std::move(done));
        return;
      }
      running_ = true;
      if (done) joined_.push_back(std::move(done));
    }
    begin(std::move(start));
  }

 private:
  struct Waiting {
    Start start;
    std::vector<Done> joined;
  };

  explicit Coalescer(Result dropped) : dropped_(std::move(dropped)) {}

  void begin(Start start) {
    // A start that throws drops the completion it was handed, which ends its run.
    util::guard("starting a run", [&] { start(Finish(this->shared_from_this())); });
  }

  void finished(Result result) noexcept {
    std::vector<Done> joined;
    Start next;
    {
      std::lock_guard lock(mu_);
      joined.swap(joined_);
      if (waiting_) {
        next = std::move(waiting_->start);
        joined_ = std::move(waiting_->joined);
        waiting_.reset();
      } else {
        running_ = false;
      }
    }
    // The run's callers hear of it before the next run starts, so its result is never news older
    // than what the next run leaves behind. One caller's fault keeps neither the others nor the
    // next run from going on.
    for (auto& done : joined) util::guard("a run's caller", [&] { done(result); });
    if (next) begin(std::move(next));
  }

  const Result dropped_;
  std::mutex mu_;
  bool running_ = false;
  std::vector<Done> joined_;
  std::optional<Waiting> waiting_;
};

}  // namespace korvane::shell
