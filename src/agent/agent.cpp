#include "agent/agent.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <optional>

#include "config/shared.hpp"
#include "config/state.hpp"
#include "inventory/scan.hpp"
#include "telemetry/heartbeat.hpp"
#include "telemetry/report.hpp"
#include "tray/status_icon.hpp"
#include "util/log.hpp"
#include "util/memory.hpp"

namespace korvane::agent {

namespace {

config::ScanResult scan_installed() {
  return inventory::scan_installed_software();
}

// A pipeline needs the shared state the setup hook manages; without it is a programming error.
const config::Shared& shared_of(const shell::App& app) {
  auto shared = app.state<config::Shared>();
  if (!shared) {
    std::fprintf(stderr, "the scan pipeline ran before the shared state was set up\n");
    std::abort();
  }
  return *shared;
}

}  // namespace

bool notifications_muted(const std::optional<config::Timestamp>& muted_until, const config::Timestamp& now) {
  return muted_until && now < *muted_until;
}

void report_and_update_tray(const shell::App& app, config::ScanResult scan) {
  // The report gives back the stored scan's new level when the backend's classifications changed
  // it; the tray is this layer's, not telemetry's.
  if (auto status = telemetry::send_report(app, std::move(scan))) (void)tray::update_tray_icon(app, *status);
  util::release_free_memory();
}

util::Result<config::ScanResult> run_scan_pipeline(const shell::App& app) {
  return run_scan_pipeline(app, scan_installed);
}

util::Result<config::ScanResult> run_scan_pipeline(const shell::App& app, const Scanner& scanner) {
  const config::Shared& shared = shared_of(app);

  // A fault inside the scan is turned into an error on the pool's own thread: an exception
  // carried across threads in the future would be freed on one thread while read on the other.
  auto job = [scanner]() -> util::Result<config::ScanResult> {
    try {
      return scanner();
    } catch (const std::exception& e) {
      return util::fail(util::Error::format("scan task failed: {}", e.what()));
    } catch (...) {
      return util::fail("scan task failed: unknown fault");
    }
  };
  util::Result<config::ScanResult> scanned = util::fail("scan task failed: unknown fault");
  try {
    scanned = app.runtime().spawn_blocking(std::move(job)).get();
  } catch (const std::future_error&) {
    // The blocking pool dropped the job unrun (the runtime is shutting down).
    return util::fail("scan task failed: the blocking pool stopped before the scan ran");
  }
  // Whatever the scan allocated on the way is freed by now; the agent idles until the next one.
  util::release_free_memory();
  if (!scanned) return scanned;
  const config::ScanResult& scan = *scanned;

  shared.state->with_write([&](config::AgentState& s) { s.last_scan = scan; });
  if (auto saved = config::save_agent_state(shared, app.storage()); !saved) return util::fail(std::move(saved.error()));

  (void)tray::update_tray_icon(app, scan.status);

  if (shared.state->with_read([](const config::AgentState& s) { return s.diagnostics_enabled; })) {
    app.runtime().spawn([app, copy = scan]() mutable { report_and_update_tray(app, std::move(copy)); });
  }

  if (scan.status == config::ScanStatus::Critical) {
    const auto muted_until =
        shared.state->with_read([](const config::AgentState& s) { return s.notifications_muted_until; });
    if (!notifications_muted(muted_until, config::Timestamp::now()))
      (void)app.notify(shell::Notification{kNotificationTitle, kNotificationBody});
  }
  return scan;
}

shell::PeriodicTimer run_scan_loop(const shell::App& app, std::chrono::steady_clock::duration period, Scanner scanner) {
  if (!scanner) scanner = scan_installed;
  // The timer lives in the application's runtime; holding the application from it would keep
  // both alive for ever.
  return app.runtime().every(
      period, [weak = app.downgrade(), scanner = std::move(scanner)](shell::Runtime::Clock::time_point) {
        auto app = weak.lock();
        if (!app) return;
        if (auto scanned = run_scan_pipeline(*app, scanner); !scanned)
          util::log::warn(util::log::Target::Lib, "scheduled scan failed: {}", scanned.error().outermost());
      });
}

void start_agent(shell::App app) {
  // Detached: the timers live on in the runtime until the process ends.
  (void)run_scan_loop(app);
  (void)telemetry::run_heartbeat_loop(app);
}

}  // namespace korvane::agent
