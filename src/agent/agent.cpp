#include "agent/agent.hpp"

#include <exception>
#include <memory>
#include <optional>

#include "config/shared.hpp"
#include "config/state.hpp"
#include "inventory/scan.hpp"
#include "shell/coalescer.hpp"
#include "telemetry/heartbeat.hpp"
#include "telemetry/report.hpp"
#include "telemetry/system_info.hpp"
#include "tray/status_icon.hpp"
#include "util/guard.hpp"
#include "util/log.hpp"
#include "util/memory.hpp"

namespace korvane::agent {

namespace {

using PipelineRuns = shell::Coalescer<PipelineResult>;
using ReportRuns = shell::Coalescer<bool>;

// The pipeline and report runs of one application: every caller of either shares them.
// A run whose completion is dropped unfinished (its task never ran, or gave up) ends with these.
struct Runs {
  std::shared_ptr<PipelineRuns> pipelines = PipelineRuns::make(util::fail("scan pipeline ended without a result"));
  std::shared_ptr<ReportRuns> reports = ReportRuns::make(false);
};

std::shared_ptr<Runs> runs_of(const shell::App& app) {
  return app.state_or_make<Runs>();
}

config::ScanResult scan_installed() {
  return inventory::scan_installed_software();
}

// A fault inside the scan becomes an error on the pool's own thread.
PipelineResult scan_guarded(const Scanner& scanner) {
  try {
    return scanner();
  } catch (const std::exception& e) {
    return util::fail(util::Error::format("scan task failed: {}", e.what()));
  } catch (...) {
    return util::fail("scan task failed: unknown fault");
  }
}

// The steps after the scan, on a worker.
PipelineResult store_and_show(const shell::App& app, PipelineResult scanned) {
  if (!scanned) return scanned;
  const config::Shared& shared = telemetry::shared_of(app);
  const config::ScanResult& scan = *scanned;

  shared.state->with_write([&](config::AgentState& s) { s.last_scan = scan; });
  KORVANE_CHECK(config::save_agent_state(shared, app.storage()));

  util::ignore_result(tray::update_tray_icon(app, scan.status));

  if (shared.state->with_read([](const config::AgentState& s) { return s.diagnostics_enabled; }))
    spawn_report(app, scan);

  if (scan.status == config::ScanStatus::Critical) {
    const auto muted_until =
        shared.state->with_read([](const config::AgentState& s) { return s.notifications_muted_until; });
    if (!notifications_muted(muted_until, config::Timestamp::now()))
      util::ignore_result(app.notify(shell::Notification{kNotificationTitle, kNotificationBody}));
  }
  return scanned;
}

// One run: the scan on the blocking pool, then the rest back on a worker. Should the application
// go away first, `finish` is dropped unfinished and the run's callers hear so.
void start_pipeline(const shell::WeakApp& weak, Scanner scanner, PipelineRuns::Finish finish) {
  auto app = weak.lock();
  if (!app) return;
  app->runtime().spawn_blocking_detached([weak, scanner = std::move(scanner), finish = std::move(finish)]() mutable {
    auto app = weak.lock();
    if (!app) return;
    PipelineResult scanned = scan_guarded(scanner);
    // Whatever the scan allocated on the way is freed by now; the agent idles until the next one.
    util::release_free_memory();
    app->runtime().spawn([app = *app, scanned = std::move(scanned), finish = std::move(finish)]() mutable {
      PipelineResult result = util::fail("scan pipeline failed: unknown fault");
      // Every request joined to this run waits for its result, so a fault still gives one.
      try {
        result = store_and_show(app, std::move(scanned));
      } catch (const std::exception& e) {
        result = util::fail(util::Error::format("scan pipeline failed: {}", e.what()));
      } catch (...) {
      }
      finish(std::move(result));
    });
  });
}

}  // namespace

bool notifications_muted(const std::optional<config::Timestamp>& muted_until, const config::Timestamp& now) {
  return muted_until && now < *muted_until;
}

void report_and_update_tray(const shell::App& app, config::ScanResult scan) {
  // The report gives back the stored scan's new level when the backend's classifications changed
  // it; the tray is this layer's, not telemetry's.
  if (auto status = telemetry::send_report(app, std::move(scan)))
    util::ignore_result(tray::update_tray_icon(app, *status));
  util::release_free_memory();
}

void spawn_report(const shell::App& app, config::ScanResult scan) {
  auto start = [weak = app.downgrade(), scan = std::move(scan)](ReportRuns::Finish finish) {
    auto app = weak.lock();
    if (!app) return;
    app->runtime().spawn_blocking_detached([app = *app, scan, finish = std::move(finish)]() mutable {
      util::guard("report task", [&] { report_and_update_tray(app, std::move(scan)); });
      finish(true);
    });
  };
  runs_of(app)->reports->request(std::move(start), {});
}

void run_scan_pipeline(const shell::App& app, PipelineDone done, Scanner scanner) {
  // A pipeline needs the shared state the setup hook manages; without it is a programming error.
  (void)telemetry::shared_of(app);
  if (!scanner) scanner = scan_installed;
  // The waiting run holds the application weakly: it lives in the application's own state.
  auto start = [weak = app.downgrade(), scanner = std::move(scanner)](PipelineRuns::Finish finish) {
    start_pipeline(weak, scanner, std::move(finish));
  };
  runs_of(app)->pipelines->request(std::move(start), std::move(done));
}

shell::PeriodicTimer run_scan_loop(const shell::App& app, std::chrono::steady_clock::duration period, Scanner scanner) {
  if (!scanner) scanner = scan_installed;
  // The timer lives in the application's runtime; holding the application from it would keep
  // both alive for ever.
  return app.runtime().every(
      period, [weak = app.downgrade(), scanner = std::move(scanner)](shell::Runtime::Clock::time_point) {
        auto app = weak.lock();
        if (!app) return;
        // The tick does not wait for the run; a tick while one goes on joins the waiting run.
        run_scan_pipeline(
            *app,
            [](const PipelineResult& scanned) {
              if (!scanned)
                util::log::warn(util::log::Target::Lib, "scheduled scan failed: {}", scanned.error().outermost());
            },
            scanner);
      });
}

size_t Agent::add_pair(shell::PeriodicTimer scan, shell::PeriodicTimer heartbeat) {
  std::lock_guard lock(mu_);
  pairs_.push_back(Pair{std::move(scan), std::move(heartbeat)});
  return pairs_.size();
}

void Agent::stop() {
  std::vector<Pair> stopping;
  {
    std::lock_guard lock(mu_);
    stopping.swap(pairs_);
  }
  for (const auto& pair : stopping) {
    pair.scan.cancel();
    pair.heartbeat.cancel();
  }
}

size_t Agent::running_pairs() const {
  std::lock_guard lock(mu_);
  return pairs_.size();
}

void start_agent(shell::App app) {
  auto scan = run_scan_loop(app);
  auto heartbeat = telemetry::run_heartbeat_loop(app);
  // A further start is allowed and adds a pair, which the agent counts.
  app.state_or_make<Agent>()->add_pair(std::move(scan), std::move(heartbeat));
}

void stop_agent(const shell::App& app) {
  if (auto agent = app.state<Agent>()) agent->stop();
}

}  // namespace korvane::agent
