#include "shell/coalescer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::shell {
namespace {

// Runs are started by hand here: each start keeps its finish, and the test ends the run.
struct Runs {
  std::shared_ptr<Coalescer<int>> coalescer = Coalescer<int>::make();
  std::vector<Coalescer<int>::Finish> finishes;
  std::vector<std::string> events;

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

}  // namespace
}  // namespace korvane::shell
