#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"
#include "platform/data_dir.hpp"
#include "util/error.hpp"

namespace korvane::platform {

// What the state files need of the application: where its data lives, the credential store and
// the service its credential items are filed under (the bundle identifier). Cheap to copy; every
// copy shares the one store.
class AppStorage {
 public:
  // `data_dir` replaces the per-user data directory of `service` (tests).
  AppStorage(std::string service, std::optional<std::filesystem::path> data_dir,
             std::shared_ptr<CredentialStore> credentials)
      : service_(std::move(service)), data_dir_(std::move(data_dir)), credentials_(std::move(credentials)) {}

  // The per-user data directory for the service; not created here.
  [[nodiscard]] util::Result<std::filesystem::path> data_dir() const {
    if (data_dir_) return *data_dir_;
    return app_data_dir(service_);
  }
  [[nodiscard]] CredentialStore& credentials() const { return *credentials_; }
  [[nodiscard]] const std::string& service() const { return service_; }

 private:
  std::string service_;
  std::optional<std::filesystem::path> data_dir_;
  std::shared_ptr<CredentialStore> credentials_;
};

}  // namespace korvane::platform
