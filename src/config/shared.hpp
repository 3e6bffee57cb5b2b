#pragma once
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "config/records.hpp"

namespace korvane::config {

namespace detail {
// std::shared_mutex lets new readers past a waiting writer on glibc, so readers that keep
// overlapping could hold a writer off for ever. A writer holds the turnstile while it waits;
// readers pass through it before they share the lock, so they queue behind that writer.
class WriterFirstMutex {
 public:
  void lock() {
    std::lock_guard turn(turnstile_);
    mu_.lock();
  }
  void unlock() { mu_.unlock(); }
  void lock_shared() {
    { std::lock_guard turn(turnstile_); }
    mu_.lock_shared();
  }
  void unlock_shared() { mu_.unlock_shared(); }

 private:
  std::mutex turnstile_;
  std::shared_mutex mu_;
};
}  // namespace detail

// A reader-writer lock over one record. The lock is not re-entrant and a waiting writer keeps new
// readers out: while a guard is alive, take no other lock of the shared state and call nothing
// that takes one (a save included).
template <typename T>
class RwLock {
 public:
  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class RwLock;
    ReadGuard(detail::WriterFirstMutex& mu, const T& value) : lock_(mu), value_(&value) {}
    std::shared_lock<detail::WriterFirstMutex> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class RwLock;
    WriteGuard(detail::WriterFirstMutex& mu, T& value) : lock_(mu), value_(&value) {}
    std::unique_lock<detail::WriterFirstMutex> lock_;
    T* value_;
  };

  // Guards that hold the lock until they go out of scope.
  [[nodiscard]] ReadGuard read() const { return ReadGuard(mu_, value_); }
  [[nodiscard]] WriteGuard write() { return WriteGuard(mu_, value_); }

  // Runs `f` on the record under the lock and returns what it returns.
  template <typename F>
  auto with_read(F&& f) const -> std::invoke_result_t<F, const T&> {
    std::shared_lock lock(mu_);
    return std::forward<F>(f)(static_cast<const T&>(value_));
  }
  template <typename F>
  auto with_write(F&& f) -> std::invoke_result_t<F, T&> {
    std::unique_lock lock(mu_);
    return std::forward<F>(f)(value_);
  }

  // A copy of the whole record, taken under the read lock.
  [[nodiscard]] T snapshot() const {
    std::shared_lock lock(mu_);
    return value_;
  }

 private:
  mutable detail::WriterFirstMutex mu_;
  T value_{};
};

// The process's shared state, created once at start-up and never replaced. To change a record:
// write-lock, change, release, then save it (state.hpp); to read: read-lock, copy, release.
struct Shared {
  Shared(OrgConfig org_config, AgentState agent_state)
      : org(std::make_shared<RwLock<OrgConfig>>(std::move(org_config))),
        state(std::make_shared<RwLock<AgentState>>(std::move(agent_state))) {}

  std::shared_ptr<RwLock<OrgConfig>> org;
  std::shared_ptr<RwLock<AgentState>> state;
};

}  // namespace korvane::config
