#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>

#include "platform/credential_store.hpp"
#include "util/error.hpp"

namespace korvane::shell {

struct AppConfig {
  std::string bundle_id = "vn.korvane.agent";
  // Where the application's resources (icons/) are.
  std::filesystem::path resource_dir;
  // Replaces the platform's per-user data directory (tests).
  std::optional<std::filesystem::path> data_dir;
  std::shared_ptr<platform::CredentialStore> credentials;
};

// What every handle to one application shares.
struct AppCore {
  AppConfig config;
  std::mutex state_mu;
  std::map<std::type_index, std::shared_ptr<void>> managed;
};

// The application handle: cheap to copy, every copy speaks for the same application.
class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  static App create(AppConfig config);

  // The per-user data directory for the bundle identifier; not created here.
  [[nodiscard]] util::Result<std::filesystem::path> data_dir() const;
  [[nodiscard]] const std::filesystem::path& resource_dir() const { return core_->config.resource_dir; }
  [[nodiscard]] const std::string& bundle_id() const { return core_->config.bundle_id; }
  [[nodiscard]] platform::CredentialStore& credentials() const { return *core_->config.credentials; }

  // Managed state, one value per type, shared by every handle.
  template <typename T>
  void manage(std::shared_ptr<T> value) const {
    std::lock_guard lock(core_->state_mu);
    core_->managed[std::type_index(typeid(T))] = std::move(value);
  }
  // nullptr when nothing of that type is managed.
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    std::lock_guard lock(core_->state_mu);
    auto it = core_->managed.find(std::type_index(typeid(T)));
    return it == core_->managed.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  [[nodiscard]] const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace korvane::shell
