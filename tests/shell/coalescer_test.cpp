#include "shell/coalescer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::shell {
namespace {

// Runs are started by hand here: each start keeps its finish, and the test ends the run. A finish
// left unfinished ends its run when the fixture goes, calling into `events`: so `events` is
// declared first and goes last.
struct Runs {
  std::vector<std::string> events;
  std::shared_ptr<Coalescer<int>> coalescer = Coalescer<int>::make(-1);  // what a dropped run gives
  std::vector<Coalescer<int>::Finish> finishes;

  void request(const std::string& name) {
    coalescer->request(
        [this, name](Coalescer<int>::Finish finish) {
          events.push_back("start " + name);
          finishes.push_back(std::move(finish));
        },
        [this, name](const int& result) { events.push_back(name + " got " + std::to_string(result)); });
  }
};

TEST(Coalescer, ARunsCallersHearOfItBeforeTheWaitingRunStarts) {
  Runs runs;
  runs.request("a");
  runs.request("b");
  runs.request("c");  // joins b's waiting run, whose work it replaces
  ASSERT_EQ(runs.finishes.size(), 1u);
  runs.finishes[0](1);
  ASSERT_EQ(runs.finishes.size(), 2u);
  runs.finishes[1](2);
  EXPECT_EQ(runs.events, (std::vector<std::string>{"start a", "a got 1", "start c", "b got 2", "c got 2"}));
}

// A caller whose callback throws is that caller's fault: the others still hear of the run, and
// the waiting run still starts.
TEST(Coalescer, AThrowingCallbackWedgesNothing) {
  Runs runs;
  runs.coalescer->request([&](Coalescer<int>::Finish finish) { runs.finishes.push_back(std::move(finish)); },
                          [](const int&) { throw std::runtime_error("caller fault"); });
  runs.request("a");  // waits
  ASSERT_EQ(runs.finishes.size(), 1u);
  EXPECT_NO_THROW(runs.finishes[0](1));
  ASSERT_EQ(runs.finishes.size(), 2u);
  runs.finishes[1](2);
  runs.request("b");  // nothing runs now: starts at once
  EXPECT_EQ(runs.events, (std::vector<std::string>{"start a", "a got 2", "start b"}));
}

// A completion counts once; a second call, or one on a run long done, changes nothing.
TEST(Coalescer, ARunFinishesExactlyOnce) {
  Runs runs;
  runs.request("a");
  runs.request("b");
  EXPECT_TRUE(runs.finishes[0](1));
  EXPECT_FALSE(runs.finishes[0](9));  // again: b's run is not finished by it, nor started twice
  ASSERT_EQ(runs.finishes.size(), 2u);
  runs.request("c");  // joins nothing running twice: waits behind b's run
  runs.finishes[1](2);
  ASSERT_EQ(runs.finishes.size(), 3u);
  runs.finishes[2](3);
  EXPECT_EQ(runs.events, (std::vector<std::string>{"start a", "a got 1", "start b", "b got 2", "start c", "c got 3"}));
}

// A start that never finishes its run (it gave up, or threw) still ends it: the callers get the
// dropped result and the next request runs.
TEST(Coalescer, ARunDroppedUnfinishedEndsWithTheDroppedResult) {
  enum class Gives { Up, Throws };
  for (Gives gives : {Gives::Up, Gives::Throws}) {
    SCOPED_TRACE(gives == Gives::Up ? "gives up" : "throws");
    Runs runs;
    runs.coalescer->request(
        [&](Coalescer<int>::Finish finish) {
          runs.events.push_back("start dropped");
          Coalescer<int>::Finish gone = std::move(finish);
          if (gives == Gives::Throws) throw std::runtime_error("start fault");
        },
        [&](const int& result) { runs.events.push_back("dropped got " + std::to_string(result)); });
    runs.request("a");
    ASSERT_EQ(runs.finishes.size(), 1u);
    runs.finishes[0](1);
    runs.request("b");
    EXPECT_EQ(runs.events,
              (std::vector<std::string>{"start dropped", "dropped got -1", "start a", "a got 1", "start b"}));
  }
}

}  // namespace
}  // namespace korvane::shell
