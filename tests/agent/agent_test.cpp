/*
 * Tests for the agent's scan pipeline, scan loop, start and stop, and the mute rule, built on
 * AgentFixture with its fake backend and headless shell. Pipelines are started from a runtime
 * worker and their results are awaited through promises. Backend requests are counted by path and
 * polled with wait_until, because reports and enrolments arrive after the pipeline has already
 * delivered its result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.hpp"
#include "config/json.hpp"
#include "config/state.hpp"
#include "support/agent_fixture.hpp"

namespace korvane {
namespace {

using config::ScanStatus;
using S = config::SoftwareStatus;
using testing::AgentFixture;
using testing::make_scan;
using testing::tray_width_for;
using testing::wait_until;

// Paths whose requests the fixture's backend counts and records.
constexpr char kEnrolPath[] = "/api/v1/agents/enrol";
constexpr char kHeartbeatPath[] = "/api/v1/agents/heartbeat";
constexpr char kReportPath[] = "/api/v1/agents/report";

config::ScanResult critical_scan() {
  // The status is set here explicitly rather than left to make_scan.
  auto s = make_scan({{"a", S::Attention}, {"b", S::Attention}, {"c", S::Attention}, {"d", S::Free}});
  s.status = ScanStatus::Critical;
  return s;
}
config::ScanResult warning_scan() {
  auto s = make_scan({{"a", S::Attention}, {"d", S::Free}});
  s.status = ScanStatus::Warning;
  return s;
}
agent::Scanner returning(const config::ScanResult& scan) {
  // The scan is captured by copy, so every call returns the same result.
  return [scan] { return scan; };
}

// The pipeline asked for from a worker of the runtime, as its callers do; the test waits here.
util::Result<config::ScanResult> pipeline_on_worker(const shell::App& app, agent::Scanner scanner) {
  // The callback fills done; get blocks this thread until then, so the references captured below
  // stay valid for as long as the callback can run.
  std::promise<util::Result<config::ScanResult>> done;
  auto result = done.get_future();
  app.runtime().spawn([&app, &done, scanner] {
    agent::run_scan_pipeline(
        app, [&done](const agent::PipelineResult& r) { done.set_value(r); }, scanner);
  });
  return result.get();
}

void set_state(AgentFixture& f, const std::function<void(config::AgentState&)>& change) {
  // Changes the shared agent state through its with_write accessor.
  f.shared().state->with_write(change);
}

TEST(MuteRule, OnlyAnEndStrictlyAfterNowMutes) {
  const auto now = config::Timestamp::from_unix(1'800'000'000, 500);
  struct Case {
    const char* name;
    std::optional<config::Timestamp> until;
    bool muted;
  };
  // A mute ends only after now. Equality does not mute, and a later second with a smaller fraction
  // still mutes, so the whole timestamp is compared, not just the nanoseconds.
  const Case cases[] = {
      {"not set", std::nullopt, false},
      {"ends exactly now", now, false},
      {"one nanosecond later", config::Timestamp::from_unix(1'800'000'000, 501), true},
      {"one second later, earlier fraction", config::Timestamp::from_unix(1'800'000'001, 0), true},
      {"one nanosecond ago", config::Timestamp::from_unix(1'800'000'000, 499), false},
      {"an hour ago", now.add_hours(-1), false},
      {"an hour ahead", now.add_hours(1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agent::notifications_muted(c.until, now), c.muted);
  }
}

TEST(ScanPipeline, ACriticalScanIsStoredSavedShownReportedAndNotified) {
  AgentFixture f;
  const auto scan = critical_scan();
  auto result = pipeline_on_worker(f.app(), returning(scan));
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(*result, scan);
  EXPECT_EQ(f.state().last_scan, scan);
  auto saved = config::load_agent_state(f.app().storage());
  EXPECT_EQ(saved.last_scan, scan);
  EXPECT_EQ(f.tray_width(), tray_width_for(ScanStatus::Critical));

  auto notes = f.headless().notifications();
  // A critical scan gives exactly one notification, with this title and body.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "Korvane");
  EXPECT_EQ(notes[0].body, "Có phần mềm cần xử lý — mở agent để xem.");

  // The report is sent after the result is delivered, so the test polls for it. That one report
  // needed exactly one enrolment.
  ASSERT_TRUE(wait_until([&] { return f.backend().count(kReportPath) == 1; }));
  EXPECT_EQ(f.backend().count(kEnrolPath), 1u);
}

TEST(ScanPipeline, NotificationFollowsTheMuteAndTheLevel) {
  struct Case {
    const char* name;
    config::ScanResult scan;
    std::optional<int> mute_hours;  // relative to now
    size_t notifications;
  };
  // Each case gets a fresh fixture with diagnostics off. A warning never notifies; a critical scan
  // notifies unless a mute ends later than now.
  const Case cases[] = {
      {"critical, muted for an hour", critical_scan(), 1, 0},
      {"critical, mute ended an hour ago", critical_scan(), -1, 1},
      {"critical, never muted", critical_scan(), std::nullopt, 1},
      {"warning, not muted", warning_scan(), std::nullopt, 0},
      {"warning, mute ended", warning_scan(), -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentFixture f;
    set_state(f, [&](config::AgentState& s) {
      s.diagnostics_enabled = false;
      if (c.mute_hours) s.notifications_muted_until = config::Timestamp::now().add_hours(*c.mute_hours);
    });
    auto result = pipeline_on_worker(f.app(), returning(c.scan));
    ASSERT_TRUE(result);
    EXPECT_EQ(f.headless().notifications().size(), c.notifications);
    // Stored and shown whatever the mute.
    EXPECT_EQ(f.state().last_scan, c.scan);
    EXPECT_EQ(f.tray_width(), tray_width_for(c.scan.status));
  }
}

TEST(ScanPipeline, AMuteEndingAtThePipelinesOwnMomentNoLongerMutes) {
  AgentFixture f;
  set_state(f, [](config::AgentState& s) {
    s.diagnostics_enabled = false;
    // By the time the pipeline checks the mute, this end is now or already past, so under the
    // strict rule above it no longer mutes.
    s.notifications_muted_until = config::Timestamp::now();
  });
  ASSERT_TRUE(pipeline_on_worker(f.app(), returning(critical_scan())));
  EXPECT_EQ(f.headless().notifications().size(), 1u);
}

TEST(ScanPipeline, WithDiagnosticsOffNoReportIsSent) {
  AgentFixture f;
  set_state(f, [](config::AgentState& s) { s.diagnostics_enabled = false; });
  const auto first = critical_scan();
  ASSERT_TRUE(pipeline_on_worker(f.app(), returning(first)));
  EXPECT_EQ(f.headless().notifications().size(), 1u);

  // A later pipeline with diagnostics on reports; by the time its report arrives an earlier
  // report task would have arrived too.
  set_state(f, [](config::AgentState& s) { s.diagnostics_enabled = true; });
  auto second = warning_scan();
  // Stamped an hour later, so the single report can be matched to the second scan by its
  // timestamp.
  second.scannedAt = first.scannedAt.add_hours(1);
  ASSERT_TRUE(pipeline_on_worker(f.app(), returning(second)));
  ASSERT_TRUE(wait_until([&] { return f.backend().count(kReportPath) >= 1; }));
  auto reports = f.backend().seen(kReportPath);
  ASSERT_EQ(reports.size(), 1u);
  // Only the report of the pipeline run with diagnostics on ever arrives.
  EXPECT_NE(reports[0].json.find(config::format_timestamp(second.scannedAt)), std::string::npos);
}

TEST(ScanPipeline, AFailedSaveEndsThePipelineWithTheNewScanInMemoryOnly) {
  AgentFixture f;
  // The temporary file of the atomic save cannot be created.
  std::filesystem::create_directories(f.data_dir() / "agent_state.json.tmp" / "x");
  const auto scan = critical_scan();
  auto result = pipeline_on_worker(f.app(), returning(scan));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().chain().find("agent_state.json"), std::string::npos) << result.error().chain();
  // The scan stays in memory, but the tray, notifications and file are all untouched.
  EXPECT_EQ(f.state().last_scan, scan);
  EXPECT_EQ(f.tray_icon_sets(), 0u);
  EXPECT_TRUE(f.headless().notifications().empty());
  EXPECT_FALSE(f.read_file("agent_state.json").has_value());
  // No report task either: a later successful pipeline's report is the only one.
  std::filesystem::remove_all(f.data_dir() / "agent_state.json.tmp");
  auto later = warning_scan();
  ASSERT_TRUE(pipeline_on_worker(f.app(), returning(later)));
  ASSERT_TRUE(wait_until([&] { return f.backend().count(kReportPath) >= 1; }));
  // Exactly one report shows that the failed pipeline queued none of its own.
  EXPECT_EQ(f.backend().count(kReportPath), 1u);
}

TEST(ScanPipeline, AScanThatEndsAbnormallyStoresNothing) {
  AgentFixture f;
  auto result =
      pipeline_on_worker(f.app(), []() -> config::ScanResult { throw std::runtime_error("scanner crashed"); });
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().outermost().find("scanner crashed"), std::string::npos);
  EXPECT_FALSE(f.state().last_scan.has_value());
  EXPECT_FALSE(f.read_file("agent_state.json").has_value());
  EXPECT_EQ(f.tray_icon_sets(), 0u);
}

TEST(ScanPipeline, TheResultIsTheScanAsScannedWhileTheBackendMovesTheTrayButNeverNotifies) {
  AgentFixture f;
  // Reclassifies a and b as licensed and c as free; d is already free, so every entry ends up Ok.
  f.backend().script(kReportPath,
                     testing::Reply{200, R"({"classifications":[{"id":"a","status":"licensed"},)"
                                         R"({"id":"b","status":"licensed"},{"id":"c","status":"free"}]})"});
  const auto scan = critical_scan();
  auto result = pipeline_on_worker(f.app(), returning(scan));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, scan);
  // The backend's reclassification moves the tray and the stored status to Ok afterwards, while
  // the delivered result stays the critical scan. The one notification is the scan's own; the
  // reclassification adds none.
  ASSERT_TRUE(wait_until([&] { return f.tray_width() == tray_width_for(ScanStatus::Ok); }));
  EXPECT_EQ(f.state().last_scan->status, ScanStatus::Ok);
  EXPECT_EQ(f.headless().notifications().size(), 1u);
}

TEST(ScanPipeline, ASecondRequestWhileOneRunsRunsAfterItAndItsScanStays) {
  AgentFixture f;
  set_state(f, [](config::AgentState& s) { s.diagnostics_enabled = false; });
  auto a = warning_scan();
  auto b = critical_scan();
  b.scannedAt = a.scannedAt.add_hours(1);
  std::promise<void> release;
  // Shared so the scanner lambda can wait on it.
  auto gate = release.get_future().share();
  std::atomic<int> scanning{0};
  std::promise<util::Result<config::ScanResult>> da, db;
  agent::run_scan_pipeline(
      f.app(), [&](const agent::PipelineResult& r) { da.set_value(r); },
      [&] {
        ++scanning;
        gate.wait();
        return a;
      });
  // The second request is made only once the first scan has begun, so it truly overlaps the first
  // run.
  ASSERT_TRUE(wait_until([&] { return scanning == 1; }));
  agent::run_scan_pipeline(
      f.app(), [&](const agent::PipelineResult& r) { db.set_value(r); },
      [&] {
        ++scanning;
        return b;
      });
  release.set_value();
  // Each caller gets the scan of its own run. b, being scanned after a, is what stays in memory
  // and on disk.
  EXPECT_EQ(da.get_future().get(), a);
  EXPECT_EQ(db.get_future().get(), b);
  EXPECT_EQ(scanning, 2);
  EXPECT_EQ(f.state().last_scan, b);
  EXPECT_EQ(config::load_agent_state(f.app().storage()).last_scan, b);
}

TEST(ScanPipeline, FiftyRequestsAtOnceRunTwoPipelinesAndEachGetsTheResultOfTheRunItJoined) {
  AgentFixture f;
  set_state(f, [](config::AgentState& s) { s.diagnostics_enabled = false; });
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> scans{0};
  // The n-th scan is stamped n seconds after a fixed instant; the first waits for the gate.
  auto scanner = [&scans, gate] {
    const int n = ++scans;
    if (n == 1) gate.wait();
    auto s = warning_scan();
    s.scannedAt = config::Timestamp::from_unix(1'800'000'000 + n);
    return s;
  };
  std::mutex mu;
  std::vector<int64_t> got;  // the stamp each caller got, 0 for an error
  std::atomic<int> asked{0};
  for (int i = 0; i < 50; ++i) {
    f.app().runtime().spawn([&] {
      agent::run_scan_pipeline(
          f.app(),
          [&](const agent::PipelineResult& r) {
            std::lock_guard l(mu);
            // Stores the seconds after the fixed instant: 1 for the first run, 2 for the second, 0
            // for an error.
            got.push_back(r ? r->scannedAt.seconds - 1'800'000'000 : 0);
          },
          scanner);
      ++asked;
    });
  }
  // asked reaching 50 while the first scan is still blocked shows that run_scan_pipeline returns
  // without waiting for its callback.
  ASSERT_TRUE(wait_until([&] { return asked == 50 && scans == 1; }));
  release.set_value();
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard l(mu);
    return got.size() == 50;
  }));
  EXPECT_EQ(scans, 2);
  std::lock_guard l(mu);
  // One caller got the first run and the other 49 shared the second; the stored scan is the second
  // run's.
  EXPECT_EQ(std::count(got.begin(), got.end(), 1), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), 2), 49);
  EXPECT_EQ(f.state().last_scan->scannedAt, config::Timestamp::from_unix(1'800'000'002));
}

TEST(ScanLoop, TicksAtOnceAndLogsAFailureWithoutEnding) {
  AgentFixture f;
  set_state(f, [](config::AgentState& s) { s.diagnostics_enabled = false; });
  std::atomic<int> runs{0};
  // The first tick throws and later ticks succeed. The loop must keep running and log exactly one
  // warning with the error chain.
  auto timer = agent::run_scan_loop(f.app(), std::chrono::milliseconds(20), [&]() -> config::ScanResult {
    if (++runs == 1) throw std::runtime_error("disk gone");
    return warning_scan();
  });
  ASSERT_TRUE(wait_until([&] { return f.state().last_scan.has_value(); }));
  // Cancelled before the counts are read; at least two runs show the failure did not end the loop.
  timer.cancel();
  EXPECT_GE(runs.load(), 2);
  EXPECT_EQ(f.count_log(spdlog::level::warn, "korvane_agent_lib", "scheduled scan failed: scan task failed: disk gone"),
            1u)
      << f.log_text();
}

TEST(StartAgent, BothLoopsTickAtOnce) {
  AgentFixture f;
  testing::TempDir home;
  // HOME points at an empty temporary directory for the whole test.
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  agent::start_agent(f.app());
  ASSERT_TRUE(wait_until([&] { return f.state().last_scan.has_value(); }));
  ASSERT_TRUE(wait_until([&] { return f.backend().count(kHeartbeatPath) == 1; }));
  ASSERT_TRUE(wait_until([&] { return f.backend().count(kReportPath) == 1; }));
  // The heartbeat and the first report both found no enrolment; one was made.
  EXPECT_EQ(f.backend().count(kEnrolPath), 1u);
  EXPECT_TRUE(f.read_file("agent_state.json").has_value());
}

TEST(StartAgent, ASecondStartAddsAPairThatTheAgentCountsAndNothingIsLogged) {
  // Set before the fixture's threads exist and put back after they are joined: the loops' tasks
  // read the environment.
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  // Built after HOME is set, so none of its threads ever see the old value.
  AgentFixture f;
  agent::start_agent(f.app());
  agent::start_agent(f.app());
  // The Agent is held as app state; each start_agent adds one scan and heartbeat pair to it, and
  // stop_agent clears them.
  auto owner = f.app().state<agent::Agent>();
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->running_pairs(), 2u);
  // Both heartbeat loops tick at once.
  ASSERT_TRUE(wait_until([&] { return f.backend().count(kHeartbeatPath) == 2; }));
  // Starting the loops is not a message of the program's own, at any level.
  for (const auto& line : f.logs())
    EXPECT_EQ(line.text.find("agent started"), std::string::npos) << line.target << ": " << line.text;

  agent::stop_agent(f.app());
  EXPECT_EQ(owner->running_pairs(), 0u);
}

TEST(Agent, StopCancelsEveryTimerItHolds) {
  AgentFixture f;
  agent::Agent owner;
  constexpr auto kPeriod = std::chrono::milliseconds(5);
  std::atomic<int> scans{0}, heartbeats{0};
  // A tick counts itself before anything else, so one that began before stop() returned has been
  // counted by then.
  auto counting = [](std::atomic<int>& count) { return [counted = &count](auto) { ++*counted; }; };
  for (int k = 0; k < 2; ++k) {
    // Two pairs of timers, each pair holding one from every and one from every_blocking, all owned
    // by a standalone Agent.
    owner.add_pair(f.app().runtime().every(kPeriod, counting(scans)),
                   f.app().runtime().every_blocking(kPeriod, counting(heartbeats)));
  }
  ASSERT_TRUE(wait_until([&] { return scans >= 6 && heartbeats >= 6; }));
  owner.stop();
  // Snapshot taken right after stop(); any tick that had begun is already counted.
  const int scans_at_stop = scans, heartbeats_at_stop = heartbeats;
  EXPECT_EQ(owner.running_pairs(), 0u);

  // A pair started after stop() on the same pools, with the same period, shows how many ticks the
  // stopped timers would have had meanwhile; not one of them may come.
  std::atomic<int> live_scans{0}, live_heartbeats{0};
  auto live = std::make_pair(f.app().runtime().every(kPeriod, [&](auto) { ++live_scans; }),
                             f.app().runtime().every_blocking(kPeriod, [&](auto) { ++live_heartbeats; }));
  // Twenty live ticks on the same pools and period give the stopped timers ample time to fire, yet
  // their counts must not move.
  ASSERT_TRUE(wait_until([&] { return live_scans >= 20 && live_heartbeats >= 20; }));
  live.first.cancel();
  live.second.cancel();
  EXPECT_EQ(scans.load(), scans_at_stop);
  EXPECT_EQ(heartbeats.load(), heartbeats_at_stop);
}

}  // namespace
}  // namespace korvane
