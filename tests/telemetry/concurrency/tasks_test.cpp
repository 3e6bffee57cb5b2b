// Tasks that run beside each other: the heartbeat loop on the runtime's timer and report tasks
// that enrol at the same time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/agent_fixture.hpp"
#include "telemetry/enrolment.hpp"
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

constexpr char kTelemetryTarget[] = "korvane_agent_lib::telemetry";
const std::string kNotEnrolledLine = "agent not enrolled \xe2\x80\x94 performing first-run enrolment";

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

// Holds the first enrolment reply until a second caller waits on the attempt in flight. A caller
// that came only after the attempt had ended would find its stored outcome, and the test would show
// nothing about two callers at once.
class FirstReplyHeldUntilJoined {
 public:
  explicit FirstReplyHeldUntilJoined(AgentFixture& f) {
    f.backend().set_before_enrol_reply([this, &f] {
      if (held_.exchange(true)) return;
      joined_ = wait_until([&] { return enrolment_waiters(f.app()) == 1; });
    });
  }
  // The first reply went out with the second caller waiting on its attempt.
  [[nodiscard]] bool joined() const { return joined_; }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> joined_{false};
};

// The first heartbeat tick and the first report both find no enrolment: while one attempt waits
// for the backend, the other caller waits for it and shares its outcome, so the machine is
// enrolled once.
TEST(ReportTasks, TwoTasksEnrollingAtOnceShareOneEnrolment) {
  AgentFixture f;
  FirstReplyHeldUntilJoined held(f);
  auto scan = make_scan({{"a", S::Free}});
  std::thread t1([&] { send_report(f.app(), scan); });
  std::thread t2([&] { send_report(f.app(), scan); });
  t1.join();
  t2.join();
  EXPECT_TRUE(held.joined()) << "the enrolment was answered with no second caller waiting on it";
  EXPECT_EQ(f.backend().count(kEnrolPath), 1u);
  auto reports = f.backend().seen(kReportPath);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].raw.header("Authorization") == reports[1].raw.header("Authorization"))
      << "the two reports were signed with different devices";
  for (const auto& r : reports) EXPECT_TRUE(r.signature_valid.value_or(false));
  EXPECT_TRUE(f.state().enrolment && f.state().enrolment->device_key == "dk-1");
  // The one enrolment's lines, once each.
  EXPECT_EQ(f.count_log(spdlog::level::info, kTelemetryTarget, kNotEnrolledLine), 1u) << f.log_text();
  EXPECT_EQ(f.count_log(spdlog::level::info, kTelemetryTarget, "enrolled into tenant tenant-7"), 1u) << f.log_text();
}

TEST(Enrolment, CallersWaitingForAnAttemptShareItsError) {
  AgentFixture f;
  FirstReplyHeldUntilJoined held(f);
  f.backend().script(kEnrolPath, Reply{503, "maintenance"});
  std::vector<util::Result<config::EnrolmentState>> results(
      2, util::Result<config::EnrolmentState>(util::fail("not run")));
  std::thread t1([&] { results[0] = ensure_enrolled(f.shared(), f.app()); });
  std::thread t2([&] { results[1] = ensure_enrolled(f.shared(), f.app()); });
  t1.join();
  t2.join();
  EXPECT_TRUE(held.joined()) << "the refusal was sent with no second caller waiting on it";
  EXPECT_EQ(f.backend().count(kEnrolPath), 1u);
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "enrol rejected: HTTP 503 Service Unavailable \xe2\x80\x94 maintenance");
  }
  EXPECT_FALSE(f.state().enrolment);
  // Unenrolled still: the next call tries again, on its own.
  auto again = ensure_enrolled(f.shared(), f.app());
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(f.backend().count(kEnrolPath), 2u);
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
