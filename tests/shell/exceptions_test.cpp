// Nothing our handlers, tasks or timer ticks throw crosses into the loop, a pool thread or a C
// callback: a page call is rejected with the message, a task ends alone, a timer goes on.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/fixture.hpp"
#include "shell/runtime.hpp"
#include "support/captured_log.hpp"
#include "util/log.hpp"

namespace korvane::shell {
namespace {

using namespace std::chrono_literals;
using korvane::testing::CapturedLog;
using testing::Harness;
using ::testing::HasSubstr;

// A counter that can be waited on.
struct Count {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  void add() {
    std::lock_guard lock(mu);
    ++n;
    cv.notify_all();
  }
  bool wait_for(int at_least) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return n >= at_least; });
  }
};

TEST(BoundaryExceptions, ATaskThatThrowsEndsAloneAndIsLogged) {
  CapturedLog log;
  Runtime runtime(RuntimeOptions{1, 1});
  Count ran;
  runtime.spawn([] { throw std::runtime_error("disk on fire"); });
  runtime.spawn([&] { ran.add(); });  // the one worker is still there
  ASSERT_TRUE(ran.wait_for(1));
  auto blocking = runtime.spawn_blocking([]() -> int { throw std::runtime_error("probe failed"); });
  EXPECT_THROW(blocking.get(), std::runtime_error);  // handed to the waiter, as before
  runtime.shutdown();
  EXPECT_THAT(log.text(), HasSubstr("korvane_agent_lib] task failed: disk on fire"));
}

TEST(BoundaryExceptions, ATimerTickThatThrowsDoesNotStopTheTimer) {
  CapturedLog log;
  Runtime runtime(RuntimeOptions{1, 1});
  Count ticks;
  auto timer = runtime.every(1ms, [&](Runtime::Clock::time_point) {
    ticks.add();
    throw std::runtime_error("tick went wrong");
  });
  EXPECT_TRUE(ticks.wait_for(3));
  timer.cancel();
  runtime.shutdown();
  EXPECT_THAT(log.text(), HasSubstr("timer tick failed: tick went wrong"));
}

TEST(BoundaryExceptions, ACommandThatThrowsRejectsItsCallWithTheMessage) {
  CapturedLog log;
  AppOptions o;
  o.invoke = [](Invocation& inv) -> bool {
    if (inv.command == "answers_then_throws") {
      inv.responder.resolve("done");
      throw std::logic_error("after the answer");
    }
    throw std::runtime_error("no such record");
  };
  Harness h(std::move(o));
  ASSERT_TRUE(h.app);
  ASSERT_TRUE(h.a().build_window(testing::window_config("main")));
  EXPECT_THAT(h.call("load", nlohmann::json::object()), ::testing::ElementsAre(InvokeAnswer{false, "no such record"}));
  // One answer only, the command's own.
  EXPECT_THAT(h.call("answers_then_throws", nlohmann::json::object()),
              ::testing::ElementsAre(InvokeAnswer{true, "done"}));
  EXPECT_THAT(log.text(), HasSubstr("command load failed: no such record"));
}

TEST(BoundaryExceptions, HandlersThatThrowLeaveTheLoopRunning) {
  CapturedLog log;
  AppOptions o;
  o.context.tray.id = "main";
  o.context.tray.icon = RgbaView{1, 1, nullptr};
  o.window_event = [](const Window&, WindowEvent&) { throw std::runtime_error("window handler"); };
  BackgroundApp bg(std::move(o), [](const App&, const RunEvent& e) {
    if (e.kind == RunEvent::Kind::reopen) throw std::runtime_error("run handler");
  });
  const App& app = bg.app();
  auto tray = app.tray_by_id("main");
  ASSERT_TRUE(tray);
  tray->on_tray_event([](const App&, const TrayIconEvent&) { throw std::runtime_error("tray handler"); });
  tray->on_menu_event([](const App&, const MenuEvent&) { throw std::runtime_error("menu handler"); });
  ASSERT_TRUE(app.build_window(testing::window_config("main")));

  TrayIconEvent click;
  click.id = "main";
  bg.backend().tray_event(click);
  bg.backend().menu_choice("main", "quit");
  bg.backend().reopen();
  EXPECT_TRUE(bg.backend().request_close("main"));  // a throwing handler prevents nothing
  // A call carried to the main thread that throws gives its caller the message as an error, and
  // the loop goes on.
  auto thrown = app.on_main([]() -> util::Status { throw std::runtime_error("on main"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().outermost(), "on main");
  EXPECT_TRUE(app.build_window(testing::window_config("after")));
  EXPECT_EQ(bg.stop(3), 3);
  const std::string text = log.text();
  for (const char* line : {"tray-event handler failed: tray handler", "menu-event handler failed: menu handler",
                           "run-event handler failed: run handler", "window-event handler failed: window handler"}) {
    EXPECT_THAT(text, HasSubstr(line));
  }
}

TEST(BoundaryExceptions, ASetupHookThatThrowsEndsTheLoopWithOne) {
  AppOptions o;
  o.setup = [](const App&) -> util::Status { throw std::runtime_error("no context"); };
  Harness h(std::move(o));
  ASSERT_TRUE(h.app);
  ::testing::internal::CaptureStderr();
  const int code = h.a().run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_THAT(err, HasSubstr("error while running the setup hook: no context"));
}

}  // namespace
}  // namespace korvane::shell
