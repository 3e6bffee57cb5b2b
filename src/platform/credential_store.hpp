#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "util/error.hpp"

namespace korvane::platform {

// The operating system's secure store of secret texts, keyed by service and account. It also
// remembers, per item, the value this process last stored there successfully or read back, so a
// caller can leave alone an item that already holds what it would write.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  util::Status store(const std::string& service, const std::string& account, const std::string& secret);
  // none when no item exists; an error when the store cannot be reached or is locked.
  util::Result<std::optional<std::string>> read(const std::string& service, const std::string& account);
  // Deleting an item that does not exist is no error.
  util::Status remove(const std::string& service, const std::string& account);
  // Succeeds when a store() could keep an item now: the store is reachable and open, unlocked
  // through the desktop's prompt when it is locked. Asked before obtaining what must be kept.
  util::Status open_for_storing() { return open_for_storing_items(); }

  // True when the item's value, as this process last stored or read it, is `secret`; a failed
  // store, a removal or a read that found nothing forgets it. Asks nothing of the store.
  [[nodiscard]] bool known_to_hold(const std::string& service, const std::string& account,
                                   const std::string& secret) const;

 private:
  virtual util::Status store_item(const std::string& service, const std::string& account,
                                  const std::string& secret) = 0;
  virtual util::Result<std::optional<std::string>> read_item(const std::string& service,
                                                             const std::string& account) = 0;
  virtual util::Status remove_item(const std::string& service, const std::string& account) = 0;
  virtual util::Status open_for_storing_items() = 0;

  void remember(const std::string& service, const std::string& account, const std::optional<std::string>& value);

  mutable std::mutex known_mu_;
  std::map<std::pair<std::string, std::string>, std::string> known_;
};

}  // namespace korvane::platform
