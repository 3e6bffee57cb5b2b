#pragma once
#include <optional>
#include <string>

#include "util/error.hpp"

namespace korvane::platform {

// The operating system's secure store of secret texts, keyed by service and account.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual util::Status store(const std::string& service, const std::string& account, const std::string& secret) = 0;
  // none when no item exists; an error when the store cannot be reached or is locked.
  virtual util::Result<std::optional<std::string>> read(const std::string& service, const std::string& account) = 0;
  // Deleting an item that does not exist is no error.
  virtual util::Status remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace korvane::platform
