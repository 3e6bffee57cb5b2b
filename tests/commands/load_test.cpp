// The page's commands while the backend holds its replies and requests come in floods.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "commands/commands.hpp"
#include "commands/fixture.hpp"
#include "config/json.hpp"
#include "consent/consent.hpp"
#include "support/loopback.hpp"

namespace korvane::testing {
namespace {

using nlohmann::json;

constexpr char kHeartbeatPath[] = "/api/v1/agents/heartbeat";
constexpr char kReportPath[] = "/api/v1/agents/report";

// Holds the backend's replies on some paths until released (at the latest when this goes, so
// that the runtime's shutdown can join the exchanges). Declare it after the application.
class HeldReplies {
 public:
  HeldReplies(FakeBackend& backend, std::set<std::string> paths) : gate_(std::make_shared<Gate>()) {
    backend.set_before_reply([gate = gate_, paths = std::move(paths)](const std::string& path) {
      if (paths.count(path) == 0) return;
      std::unique_lock l(gate->mu);
      ++gate->held;
      gate->cv.wait(l, [&] { return gate->released; });
    });
  }
  ~HeldReplies() { release(); }
  HeldReplies(const HeldReplies&) = delete;
  HeldReplies& operator=(const HeldReplies&) = delete;
  void release() {
    std::lock_guard l(gate_->mu);
    gate_->released = true;
    gate_->cv.notify_all();
  }
  [[nodiscard]] size_t held() const {
    std::lock_guard l(gate_->mu);
    return gate_->held;
  }

 private:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    size_t held = 0;
    bool released = false;
  };
  std::shared_ptr<Gate> gate_;
};

bool answered(CommandsApp& agent, const std::vector<uint64_t>& ids) {
  for (uint64_t id : ids)
    if (agent.headless().answers_for(id).empty()) return false;
  return true;
}

TEST(HeldExchanges, TaskCommandsStillAnswerWhileSixteenExchangesHangAtTheBackend) {
  struct Case {
    const char* what;
    std::set<std::string> held_paths;
    // Puts the load on; true once the exchanges it holds are waiting at the backend.
    std::function<bool(CommandsApp&, const HeldReplies&)> load;
  };
  const std::vector<Case> cases = {
      {"sixteen scans from the page, their reports held",
       {kReportPath},
       [](CommandsApp& agent, const HeldReplies& held) {
         std::vector<uint64_t> ids;
         for (int i = 0; i < 16; ++i) ids.push_back(agent.send("run_scan", json::object()));
         // Every pipeline has handed its report over by the time its page has the answer.
         return eventually([&] { return answered(agent, ids); }) && eventually([&] { return held.held() >= 1; });
       }},
      {"sixteen agents started, their heartbeats and reports held",
       {kHeartbeatPath, kReportPath},
       [](CommandsApp& agent, const HeldReplies& held) {
         for (int i = 0; i < 16; ++i) agent::start_agent(agent.app());
         return eventually([&] { return held.held() >= 8; });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    ScopedEnv home_env("HOME", home.path().c_str());
    FakeBackend backend;
    CommandsApp agent(CommandsOptions{.backend_env = backend.url()});
    HeldReplies held(backend, c.held_paths);
    ASSERT_TRUE(consent::write_consent(agent.app(), true, "1", "vi"));
    ASSERT_TRUE(c.load(agent, held)) << "held " << held.held();

    // A bound on a hang, not a figure of speed: the issue is logged at once on a free worker.
    EXPECT_EQ(ok_value(agent.call("report_issue", json{{"message", "stuck"}}, "main", std::chrono::seconds(1))),
              json(nullptr));
    const json scan = ok_value(agent.call("run_scan", json::object(), "main", std::chrono::seconds(10)));
    EXPECT_TRUE(scan.contains("scannedAt")) << scan.dump();
  }
}

TEST(ScanFlood, FiftyScansFromThePageAreAllAnsweredAndSendTwoReportsTheLastWithTheNewestScan) {
  TempDir home;
  ScopedEnv home_env("HOME", home.path().c_str());
  FakeBackend backend;
  CommandsApp agent(CommandsOptions{.backend_env = backend.url()});
  HeldReplies held(backend, {kReportPath});
  ASSERT_TRUE(consent::write_consent(agent.app(), true, "1", "vi"));

  std::vector<uint64_t> ids;
  for (int i = 0; i < 50; ++i) ids.push_back(agent.send("run_scan", json::object()));
  ASSERT_TRUE(eventually([&] { return answered(agent, ids); }));
  for (uint64_t id : ids) {
    const auto answers = agent.headless().answers_for(id);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok && answers[0].value.contains("scannedAt")) << answers[0].value.dump();
  }
  // The first report is at the backend; whatever the later scans asked for waits behind it.
  ASSERT_TRUE(eventually([&] { return held.held() >= 1; }));
  held.release();
  ASSERT_TRUE(eventually([&] { return backend.count(kReportPath) >= 2; }));
  agent.app().runtime().shutdown();
  const auto reports = backend.seen(kReportPath);
  ASSERT_EQ(reports.size(), 2u);
  const auto newest = agent.shared().state->snapshot().last_scan;
  ASSERT_TRUE(newest);
  EXPECT_NE(reports[1].json.find(config::format_timestamp(newest->scannedAt)), std::string::npos) << reports[1].json;
}

}  // namespace
}  // namespace korvane::testing
