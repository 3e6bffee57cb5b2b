#pragma once
// An agent on the headless application with its shared state, a data directory of its own, an
// in-memory credential store, distinct tray images per level, captured log lines and a fake
// backend that KORVANE_BACKEND points at.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "config/records.hpp"
#include "config/shared.hpp"
#include "platform/credential_store.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "testing/headless_backend.hpp"

namespace korvane::testing {

struct LogLine {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
};

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard l(mutex_);
    return lines_;
  }
  std::string all_text() {
    std::lock_guard l(mutex_);
    return formatted_;
  }
  void clear() {
    std::lock_guard l(mutex_);
    lines_.clear();
    formatted_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
  std::string formatted_;
};

// Width of the tray image written for each level, so a test can tell which one is shown.
uint32_t tray_width_for(config::ScanStatus status);

class AgentFixture {
 public:
  explicit AgentFixture(config::OrgConfig org = default_org(), config::AgentState state = {});
  // An agent whose credentials go to `store` (a real keyring, say) under `bundle_id`;
  // credentials() is then not the store in use.
  AgentFixture(std::shared_ptr<platform::CredentialStore> store, const std::string& bundle_id);
  ~AgentFixture();

  static config::OrgConfig default_org();

  [[nodiscard]] const shell::App& app() const { return bg_->app(); }
  [[nodiscard]] shell::HeadlessBackend& headless() const { return bg_->backend(); }
  [[nodiscard]] config::Shared& shared() const { return *shared_; }
  [[nodiscard]] platform::MemoryCredentialStore& credentials() const { return *store_; }
  [[nodiscard]] const std::filesystem::path& data_dir() const { return data_.path(); }
  [[nodiscard]] FakeBackend& backend() { return backend_; }

  [[nodiscard]] config::AgentState state() const { return shared_->state->snapshot(); }
  [[nodiscard]] config::OrgConfig org() const { return shared_->org->snapshot(); }
  [[nodiscard]] std::optional<std::string> read_file(const std::string& name) const;
  // Width of the tray image now shown, none before any was set by the program.
  [[nodiscard]] std::optional<uint32_t> tray_width() const;
  [[nodiscard]] size_t tray_icon_sets() const;
  [[nodiscard]] std::vector<LogLine> logs() const { return sink_->lines(); }
  [[nodiscard]] std::string log_text() const { return sink_->all_text(); }
  // Lines whose text is exactly `text`, on `target`, at `level`.
  [[nodiscard]] size_t count_log(spdlog::level::level_enum level, std::string_view target, std::string_view text) const;
  void clear_logs() const { sink_->clear(); }

 private:
  AgentFixture(config::OrgConfig org, config::AgentState state, std::shared_ptr<platform::CredentialStore> store,
               const std::string& bundle_id);
  TempDir data_;
  TempDir resources_;
  FakeBackend backend_;
  ScopedEnv backend_env_;
  ScopedEnv key_env_;
  ScopedEnv http_proxy_, https_proxy_, all_proxy_, no_proxy_;
  std::shared_ptr<platform::MemoryCredentialStore> store_;
  std::shared_ptr<CaptureSink> sink_;
  std::unique_ptr<shell::BackgroundApp> bg_;
  std::shared_ptr<config::Shared> shared_;
};

// The report task as the agent layer composes it: the report, then the tray icon for the status it
// gives. Returns that status.
std::optional<config::ScanStatus> report_and_update_tray(const shell::App& app, config::ScanResult scan);

// A scan with the given (id, status) entries, stamped now.
config::ScanResult make_scan(const std::vector<std::pair<std::string, config::SoftwareStatus>>& entries);

}  // namespace korvane::testing
