#include "shell/app.hpp"

#include "platform/data_dir.hpp"

namespace korvane::shell {

App App::create(AppConfig config) {
  auto core = std::make_shared<AppCore>();
  if (!config.credentials) config.credentials = std::make_shared<platform::MemoryCredentialStore>();
  core->config = std::move(config);
  return App(std::move(core));
}

util::Result<std::filesystem::path> App::data_dir() const {
  if (core_->config.data_dir) return *core_->config.data_dir;
  return platform::app_data_dir(core_->config.bundle_id);
}

}  // namespace korvane::shell
