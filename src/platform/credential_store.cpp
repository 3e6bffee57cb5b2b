#include "platform/credential_store.hpp"

namespace korvane::platform {

util::Status CredentialStore::store(const std::string& service, const std::string& account, const std::string& secret) {
  auto stored = store_item(service, account, secret);
  // After a refusal the item may hold the old value, the new one or nothing.
  remember(service, account, stored ? std::optional<std::string>(secret) : std::nullopt);
  return stored;
}

util::Result<std::optional<std::string>> CredentialStore::read(const std::string& service, const std::string& account) {
  auto value = read_item(service, account);
  // A store that cannot answer (locked, unreachable) changes nothing of what is known.
  if (value) remember(service, account, *value);
  return value;
}

util::Status CredentialStore::remove(const std::string& service, const std::string& account) {
  auto removed = remove_item(service, account);
  remember(service, account, std::nullopt);
  return removed;
}

bool CredentialStore::known_to_hold(const std::string& service, const std::string& account,
                                    const std::string& secret) const {
  std::lock_guard lock(known_mu_);
  auto it = known_.find({service, account});
  return it != known_.end() && it->second == secret;
}

void CredentialStore::remember(const std::string& service, const std::string& account,
                               const std::optional<std::string>& value) {
  std::lock_guard lock(known_mu_);
  if (value) {
    known_[{service, account}] = *value;
  } else {
    known_.erase({service, account});
  }
}

}  // namespace korvane::platform
