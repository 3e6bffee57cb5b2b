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

namespace korvane::shell {

template <typename Result>
class Coalescer : public std::enable_shared_from_this<Coalescer<Result>> {
 public:
  using Done = std::function<void(const Result&)>;
  using Finish = std::function<void(Result)>;
  // Starts one run and returns; the run calls `finish` exactly once, from any thread.
  using Start = std::function<void(Finish finish)>;

  static std::shared_ptr<Coalescer> make() { return std::shared_ptr<Coalescer>(new Coalescer()); }

  // `done` (may be empty) is called with the result of the run this request joins.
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

  Coalescer() = default;

  void begin(Start start) {
    start([self = this->shared_from_this()](Result result) { self->finished(std::move(result)); });
  }

  void finished(Result result) {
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
    // than what the next run leaves behind.
    for (auto& done : joined) done(result);
    if (next) begin(std::move(next));
  }

  std::mutex mu_;
  bool running_ = false;
  std::vector<Done> joined_;
  std::optional<Waiting> waiting_;
};

}  // namespace korvane::shell
