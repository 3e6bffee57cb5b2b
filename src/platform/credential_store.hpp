#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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

// In-process store for tests; can be told to refuse.
class MemoryCredentialStore : public CredentialStore {
 public:
  util::Status store(const std::string& service, const std::string& account, const std::string& secret) override;
  util::Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  util::Status remove(const std::string& service, const std::string& account) override;

  // While set, every operation fails with this message.
  void set_refusal(std::optional<std::string> message);
  [[nodiscard]] size_t store_calls() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<std::string> refusal_;
  size_t store_calls_ = 0;
};

}  // namespace korvane::platform
