#pragma once
// The commands on a headless application whose loop runs on a thread of its own: a data
// directory of its own, an in-memory credential store, the shared state, captured log lines, and
// page calls that wait (bounded) for their answer.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "config/shared.hpp"
#include "shell/bridge.hpp"
#include "support/agent_fixture.hpp"
#include "support/temp_dir.hpp"
#include "testing/headless_backend.hpp"
#include "testing/memory_credential_store.hpp"

namespace korvane::testing {

struct CommandsOptions {
  config::OrgConfig org = AgentFixture::default_org();
  config::AgentState state;
  bool manage_shared = true;
  // KORVANE_BACKEND for the life of the application; unset when none.
  std::optional<std::string> backend_env;
  // Windows that exist before the first call (the calls come from "main" unless told otherwise).
  std::vector<std::string> windows = {"main"};
};

class CommandsApp {
 public:
  explicit CommandsApp(CommandsOptions options = {});
  ~CommandsApp();

  [[nodiscard]] const shell::App& app() const { return bg_->app(); }
  [[nodiscard]] shell::HeadlessBackend& headless() const { return bg_->backend(); }
  [[nodiscard]] config::Shared& shared() const { return *shared_; }
  [[nodiscard]] const std::filesystem::path& data_dir() const { return data_.path(); }
  [[nodiscard]] std::filesystem::path file(const std::string& name) const { return data_.path() / name; }
  [[nodiscard]] std::optional<std::string> read_file(const std::string& name) const;

  // A page call; waits for its one answer (none when the window went away or nothing answered).
  std::optional<shell::InvokeAnswer> call(const std::string& command, shell::InvokeBody body = nlohmann::json::object(),
                                          const std::string& label = "main",
                                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The same without waiting; returns the call id.
  uint64_t send(const std::string& command, shell::InvokeBody body, const std::string& label = "main");

  [[nodiscard]] std::vector<LogLine> logs() const { return sink_->lines(); }
  [[nodiscard]] std::string log_text() const { return sink_->all_text(); }
  // Log lines on the telemetry target at info with exactly `text`.
  [[nodiscard]] size_t telemetry_notices(std::string_view text) const;

 private:
  ScopedEnv backend_env_;
  ScopedEnv key_env_;
  TempDir data_;
  std::shared_ptr<platform::CredentialStore> store_;
  std::shared_ptr<CaptureSink> sink_;
  std::unique_ptr<shell::BackgroundApp> bg_;
  std::shared_ptr<config::Shared> shared_;
  uint64_t next_id_ = 1;
};

// The value of a resolved answer, its members sorted; a missing or rejected one fails the test.
nlohmann::json ok_value(const std::optional<shell::InvokeAnswer>& answer);
// The rejection text of an answer, or a marker saying it resolved or never came.
std::string rejection(const std::optional<shell::InvokeAnswer>& answer);

// Waits, bounded, until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace korvane::testing
