/*
 * Keeps credential items in memory, keyed by the (service, account) pair, with every member taking
 * one mutex so that test and application threads can share one store. The four store operations
 * first check a general refusal, and store_item also checks a write refusal. plant writes past
 * both refusals and past the write count, so a test can stage what another process would have
 * left.
 */
#include "testing/memory_credential_store.hpp"

namespace korvane::platform {

util::Status MemoryCredentialStore::store_item(const std::string& service, const std::string& account,
                                               const std::string& secret) {
  std::lock_guard lock(mu_);
  // Counted before either refusal is checked, so refused writes still show in store_calls().
  ++store_calls_;
  // The general refusal is checked first, so when both refusals are set the error carries its
  // message.
  if (refusal_) return util::fail(*refusal_);
  if (write_refusal_) return util::fail(*write_refusal_);
  // Replaces any secret already held for the same pair.
  items_[{service, account}] = secret;
  return {};
}

util::Result<std::optional<std::string>> MemoryCredentialStore::read_item(const std::string& service,
                                                                          const std::string& account) {
  std::lock_guard lock(mu_);
  if (refusal_) return util::fail(*refusal_);
  auto it = items_.find({service, account});
  // A missing pair is a success holding an empty optional, which callers can tell apart from a
  // refusal.
  if (it == items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

util::Status MemoryCredentialStore::remove_item(const std::string& service, const std::string& account) {
  std::lock_guard lock(mu_);
  if (refusal_) return util::fail(*refusal_);
  // Removing a pair that is not held still succeeds.
  items_.erase({service, account});
  return {};
}

util::Status MemoryCredentialStore::open_for_storing_items() {
  std::lock_guard lock(mu_);
  if (refusal_) return util::fail(*refusal_);
  return {};
}

void MemoryCredentialStore::plant(const std::string& service, const std::string& account, const std::string& secret) {
  std::lock_guard lock(mu_);
  // No refusal check and no count, so it works even while the store refuses.
  items_[{service, account}] = secret;
}

void MemoryCredentialStore::set_refusal(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  refusal_ = std::move(message);
}

void MemoryCredentialStore::set_write_refusal(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  write_refusal_ = std::move(message);
}

size_t MemoryCredentialStore::store_calls() const {
  std::lock_guard lock(mu_);
  return store_calls_;
}

}  // namespace korvane::platform
