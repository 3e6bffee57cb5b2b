#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace korvane::platform {

// In-process store for tests; can be told to refuse.
class MemoryCredentialStore : public CredentialStore {
 public:
  // Puts an item in place as another process would, past this object's own bookkeeping.
  void plant(const std::string& service, const std::string& account, const std::string& secret);
  // While set, every operation fails with this message.
  void set_refusal(std::optional<std::string> message);
  // While set, only writes fail with this message; reads and open_for_storing() still succeed,
  // as when the store locks between the question and the write.
  void set_write_refusal(std::optional<std::string> message);
  // Writes that reached the store, refused ones included.
  [[nodiscard]] size_t store_calls() const;

 private:
  util::Status store_item(const std::string& service, const std::string& account, const std::string& secret) override;
  util::Result<std::optional<std::string>> read_item(const std::string& service, const std::string& account) override;
  util::Status remove_item(const std::string& service, const std::string& account) override;
  util::Status open_for_storing_items() override;

  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<std::string> refusal_;
  std::optional<std::string> write_refusal_;
  size_t store_calls_ = 0;
};

}  // namespace korvane::platform
