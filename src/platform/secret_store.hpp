#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credential_store.hpp"

namespace korvane::platform {

// The desktop's Secret Service (gnome-keyring, KWallet) through libsecret. Items carry the
// attributes "service" and "account" and are stored in the default collection. A store that
// cannot be reached or whose collection is locked refuses every operation with an error; there
// is no fallback to a file. Error texts never hold a secret.
class SecretServiceCredentialStore : public CredentialStore {
 private:
  util::Status store_item(const std::string& service, const std::string& account, const std::string& secret) override;
  util::Result<std::optional<std::string>> read_item(const std::string& service, const std::string& account) override;
  util::Status remove_item(const std::string& service, const std::string& account) override;
  // A locked default collection is offered to the keyring's unlock prompt, which the user may
  // answer or dismiss; a prompt that cannot be shown (no display) leaves it locked.
  util::Status open_for_storing_items() override;

  // libsecret's synchronous calls each spin a private main context; one at a time is enough here.
  std::mutex mu_;
};

// The operating system's credential store for this platform.
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace korvane::platform
