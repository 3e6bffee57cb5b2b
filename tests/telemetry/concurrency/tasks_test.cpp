// Tasks that run beside each other: the heartbeat loop on the runtime's timer and report tasks
// that enrol at the same time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/agent_fixture.hpp"
#include "telemetry/heartbeat.hpp"
#include "telemetry/report.hpp"
#include "telemetry/transport.hpp"

namespace korvane::telemetry {
namespace {

using korvane::testing::AgentFixture;
using korvane::testing::make_scan;
using korvane::testing::Reply;
using korvane::testing::wait_until;
using S = config::SoftwareStatus;

TEST(HeartbeatLoop, FirstTickAtOnceWithEnrolmentFirst) {
  AgentFixture f;
  auto timer = run_heartbeat_loop(f.app(), std::chrono::hours(1));
  ASSERT_TRUE(wait_until([&] { return f.backend().count(kHeartbeatPath) == 1; }));
  timer.cancel();
  EXPECT_EQ(f.backend().count(kEnrolPath), 1u);
  auto hb = f.backend().seen(kHeartbeatPath).at(0);
  EXPECT_TRUE(hb.signature_valid.value_or(false));
  auto body = nlohmann::ordered_json::parse(hb.json);
  EXPECT_EQ(body["queue_depth"], 0);
  // The outcome of the tick is the heartbeat's, recorded after the enrolment's.
  ASSERT_TRUE(wait_until([&] {
    auto s = f.state().last_telemetry_status;
    return s && s->op == "heartbeat";
  }));
  EXPECT_TRUE(f.state().last_telemetry_status->ok);
}

TEST(HeartbeatLoop, FailedEnrolmentSendsNothingAndTheNextTickTriesAgain) {
  AgentFixture f;
  f.backend().script(kEnrolPath, Reply{503, "maintenance"});
  auto timer = run_heartbeat_loop(f.app(), std::chrono::milliseconds(30));
  ASSERT_TRUE(wait_until([&] { return f.backend().count(kHeartbeatPath) >= 1; }));
  timer.cancel();
  EXPECT_GE(f.backend().count(kEnrolPath), 2u);
  // The refused enrolment came first and no heartbeat went out before the second one.
  auto order = f.backend().order();
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{kEnrolPath, kEnrolPath, kHeartbeatPath}));
  EXPECT_EQ(
      f.count_log(spdlog::level::warn, "korvane_agent_lib",
                  "enrolment attempt failed: enrol rejected: HTTP 503 Service Unavailable \xe2\x80\x94 maintenance"),
      1u);
  // Exactly one enrolment succeeded; later ticks reuse it.
  EXPECT_TRUE(f.state().enrolment->device_key == "dk-1");
}

TEST(HeartbeatLoop, FailedHeartbeatIsLoggedAndTheLoopGoesOn) {
  AgentFixture f;
  f.backend().script(kHeartbeatPath, Reply{500, "boom"});
  auto timer = run_heartbeat_loop(f.app(), std::chrono::milliseconds(30));
  ASSERT_TRUE(wait_until([&] { return f.backend().count(kHeartbeatPath) >= 2; }));
  timer.cancel();
  EXPECT_EQ(f.count_log(spdlog::level::warn, "korvane_agent_lib",
                        "heartbeat failed: /api/v1/agents/heartbeat rejected: HTTP 500 Internal Server Error "
                        "\xe2\x80\x94 boom"),
            1u);
  EXPECT_EQ(f.backend().count(kEnrolPath), 1u);
}

TEST(ReportTasks, TwoTasksEnrollingAtOnceEachSignWithTheirOwnSet) {
  AgentFixture f;
  // Hold each enrolment reply until both requests have arrived, so both tasks find no enrolment.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  f.backend().set_before_enrol_reply([&] {
    std::unique_lock l(mu);
    ++arrived;
    cv.notify_all();
    cv.wait_for(l, std::chrono::seconds(5), [&] { return arrived >= 2; });
  });
  auto scan = make_scan({{"a", S::Free}});
  std::thread t1([&] { send_report(f.app(), scan); });
  std::thread t2([&] { send_report(f.app(), scan); });
  t1.join();
  t2.join();
  {
    // Counted on the backend's threads, which only the requests order against this one.
    std::lock_guard l(mu);
    EXPECT_EQ(arrived, 2);
  }
  EXPECT_EQ(f.backend().count(kEnrolPath), 2u);
  auto reports = f.backend().seen(kReportPath);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].raw.header("Authorization") != reports[1].raw.header("Authorization"));
  for (const auto& r : reports) EXPECT_TRUE(r.signature_valid.value_or(false));
  // The state holds one reply's complete set.
  auto stored = f.state().enrolment;
  ASSERT_TRUE(stored);
  const std::string n = stored->device_key.substr(3);
  EXPECT_TRUE(stored->hmac_secret == "hs-" + n + "-0123456789abcdef") << "the stored set is not one reply's";
}

TEST(ReportTasks, ReclassificationIsNeverSeenHalfDone) {
  AgentFixture f;
  config::AgentState s;
  s.last_scan = make_scan({{"a", S::Free}, {"b", S::Free}, {"c", S::Free}});
  f.shared().state->with_write([&](config::AgentState& st) { st.last_scan = s.last_scan; });
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      f.shared().state->with_read([&](const config::AgentState& st) {
        if (!st.last_scan) return;
        uint64_t n = 0;
        for (const auto& e : st.last_scan->software) n += e.status == S::Attention;
        if (n != st.last_scan->attentionCount) ++torn;
      });
    }
  });
  for (int i = 0; i < 10; ++i) {
    f.backend().script(
        kReportPath,
        Reply{200, i % 2 ? R"({"classifications":[{"id":"a","status":"free"},{"id":"b","status":"free"}]})"
                         : R"({"classifications":[{"id":"a","status":"pirated"},{"id":"b","status":"pirated"}]})"});
    send_report(f.app(), make_scan({{"a", S::Free}}));
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace korvane::telemetry
