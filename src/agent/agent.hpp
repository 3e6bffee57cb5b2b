#pragma once
// The agent's own work once consent is given: the daily scan loop beside the hourly heartbeat,
// and the scan pipeline every scan goes through.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "config/records.hpp"
#include "korvane/build_settings.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "util/error.hpp"

namespace korvane::agent {

inline constexpr std::chrono::seconds kScanPeriod{86400};

inline constexpr const char* kNotificationTitle = build::kProductName;
inline constexpr char kNotificationBody[] = "Có phần mềm cần xử lý — mở agent để xem.";

// What produces one scan; the installed software unless a test says otherwise.
using Scanner = std::function<config::ScanResult()>;

// The agent's running loops, kept as managed state of the application: one scan timer and one
// heartbeat timer per start. Nothing else holds them, so this is where they are stopped.
class Agent {
 public:
  // Keeps a started pair; returns how many pairs now run.
  size_t add_pair(shell::PeriodicTimer scan, shell::PeriodicTimer heartbeat);
  // Cancels every timer held: no tick starts after this returns, a running one finishes.
  void stop();
  [[nodiscard]] size_t running_pairs() const;

 private:
  struct Pair {
    shell::PeriodicTimer scan;
    shell::PeriodicTimer heartbeat;
  };
  mutable std::mutex mu_;
  std::vector<Pair> pairs_;
};

// Starts the scheduled-scan loop, then the heartbeat loop, and hands both to the application's
// Agent; every call starts a further pair, and a pair beyond the first is logged at info.
void start_agent(shell::App app);

// Stops every pair of loops the application runs; for the exit path.
void stop_agent(const shell::App& app);

// The scheduled scan: a pipeline asked for at once, then every `period` of the monotonic clock; a
// failure is logged as a warning and waits for the next tick.
shell::PeriodicTimer run_scan_loop(const shell::App& app, std::chrono::steady_clock::duration period = kScanPeriod,
                                   Scanner scanner = {});

// What a pipeline run gives: the scan as scanned, or the error.
using PipelineResult = util::Result<config::ScanResult>;
using PipelineDone = std::function<void(const PipelineResult&)>;

// Asks for a pipeline run and returns at once: the scan goes to the blocking pool, and the rest of
// the run (store, save, tray, report, notification) comes back to a worker, so no thread waits for
// another. At most one run goes on and at most one more waits: a request made while one runs
// joins the waiting run (with its scanner), and `done`, when given, gets the result of the run it
// joined, on a worker thread.
void run_scan_pipeline(const shell::App& app, PipelineDone done = {}, Scanner scanner = {});

// True while a mute set for `muted_until` still holds at `now`: strictly before its end.
bool notifications_muted(const std::optional<config::Timestamp>& muted_until, const config::Timestamp& now);

// Body of the report task: sends the scan's report, then shows the stored scan's new level on the
// tray when the backend's classifications changed it.
void report_and_update_tray(const shell::App& app, config::ScanResult scan);

// Starts a report task for `scan` on the blocking pool (its exchanges may hang up to their
// timeout). At most one is in flight and one waits; the waiting one carries the newest scan.
void spawn_report(const shell::App& app, config::ScanResult scan);

}  // namespace korvane::agent
