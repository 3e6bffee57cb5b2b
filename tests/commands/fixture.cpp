/*
 * Builds a headless application around commands::handle_invoke for the tests: environment
 * variables set for its lifetime, a temporary data directory, an in-memory credential store, and
 * log lines captured at every level. The shared state is always built, but handed to the app only
 * when asked, and the listed windows are built before any call. call sends an InvokeRequest with
 * the next id through the headless backend, then polls until its one answer arrives. The
 * destructor shuts the runtime down before stopping the loop.
 */
#include "commands/fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "commands/commands.hpp"
#include "shell/runtime.hpp"
#include "support/https_helper.hpp"
#include "util/log.hpp"

namespace korvane::testing {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // The condition is checked before the deadline, so one that already holds returns true even
    // with a zero timeout; false comes only once the deadline has passed.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

CommandsApp::CommandsApp(CommandsOptions options)
    : backend_env_("KORVANE_BACKEND", options.backend_env ? options.backend_env->c_str() : nullptr),
      key_env_("KV_ENROLMENT_KEY", nullptr),
      store_(std::make_shared<platform::MemoryCredentialStore>()),
      sink_(std::make_shared<CaptureSink>()) {
  // Trace level routes every log line to sink_, which telemetry_notices and log_text read.
  util::log::init("trace", util::log::Style::Never, sink_);
  shell::AppOptions app_options;
  app_options.config.data_dir = data_.path();
  app_options.config.credentials = store_;
  app_options.invoke = commands::handle_invoke;
  bg_ = std::make_unique<shell::BackgroundApp>(std::move(app_options));
  use_build_https_helper(bg_->app());
  // Built even when not managed, so shared() stays valid in both modes.
  shared_ = std::make_shared<config::Shared>(std::move(options.org), std::move(options.state));
  if (options.manage_shared) bg_->app().manage(shared_);
  for (const auto& label : options.windows) {
    shell::WindowConfig w;
    w.label = label;
    w.page = label + ".html";
    w.title = label;
    w.inner_size = {480, 600};
    // Only the consent window is made unclosable.
    w.closable = label != "consent";
    auto built = bg_->app().build_window(w);
    if (!built) throw std::runtime_error("window " + label + ": " + built.error().chain());
  }
}

CommandsApp::~CommandsApp() {
  // Joins the tasks still running while the loop can still serve them.
  bg_->app().runtime().shutdown();
  bg_->stop(0);
  // Resets logging so later tests no longer write into this device's sink.
  util::log::init("", util::log::Style::Never);
}

std::optional<std::string> CommandsApp::read_file(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint64_t CommandsApp::send(const std::string& command, shell::InvokeBody body, const std::string& label) {
  // Ids start at 1 and rise by one per send, so each call's answers can be told apart.
  const uint64_t id = next_id_++;
  headless().invoke(shell::InvokeRequest{command, std::move(body), label, shell::HeadlessBackend::kOrigin, id});
  return id;
}

std::optional<shell::InvokeAnswer> CommandsApp::call(const std::string& command, shell::InvokeBody body,
                                                     const std::string& label, std::chrono::milliseconds timeout) {
  const uint64_t id = send(command, std::move(body), label);
  if (!eventually([&] { return !headless().answers_for(id).empty(); }, timeout)) return std::nullopt;
  auto answers = headless().answers_for(id);
  // A page call must resolve exactly once; a second answer is treated as an error, not ignored.
  if (answers.size() != 1) throw std::runtime_error(command + " was answered more than once");
  return answers.front();
}

size_t CommandsApp::telemetry_notices(std::string_view text) const {
  size_t n = 0;
  for (const auto& l : sink_->lines()) {
    if (l.level == spdlog::level::info && l.target == util::log::kTelemetryTarget && l.text == text) ++n;
  }
  return n;
}

nlohmann::json ok_value(const std::optional<shell::InvokeAnswer>& answer) {
  if (!answer) ADD_FAILURE() << "no answer";
  if (answer && !answer->ok) ADD_FAILURE() << "rejected: " << answer->value.dump();
  // Compared as values: the members sorted, whatever order the answer gave them in.
  if (!answer) return nlohmann::json();
  return nlohmann::json(answer->value);
}

std::string rejection(const std::optional<shell::InvokeAnswer>& answer) {
  if (!answer) return "<no answer>";
  if (answer->ok) return "<resolved " + answer->value.dump() + ">";
  // A rejection whose value is not a string is shown as its JSON dump.
  return answer->value.is_string() ? answer->value.get<std::string>() : answer->value.dump();
}

}  // namespace korvane::testing
