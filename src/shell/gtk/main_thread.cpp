#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include "util/guard.hpp"

namespace korvane::shell::gtk {

MainThread::MainThread() : owner_(std::this_thread::get_id()) {}

MainThread::~MainThread() {
  stop();
  std::lock_guard lock(mu_);
  if (source_ != 0) g_source_remove(source_);
}

bool MainThread::post(std::function<void()> fn, std::function<void()> dropped) {
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  queue_.push_back(Job{std::move(fn), std::move(dropped)});
  if (!scheduled_) {
    scheduled_ = true;
    // An idle source rather than g_main_context_invoke: invoke would run the job right here on
    // the calling thread whenever no loop holds the context yet.
    source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainThread::dispatch, this, nullptr);
  }
  return true;
}

int MainThread::dispatch(void* self) {
  static_cast<MainThread*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void MainThread::drain() {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(mu_);
    jobs.swap(queue_);
    scheduled_ = false;
    source_ = 0;
  }
  // One job that throws does not keep the others from running.
  for (auto& job : jobs) util::guard("main-thread task", job.run);
}

void MainThread::stop() {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    jobs.swap(queue_);
  }
  for (auto& job : jobs) {
    if (job.dropped) util::guard("dropped main-thread task", job.dropped);
  }
}

size_t MainThread::queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

bool MainThread::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

}  // namespace korvane::shell::gtk
