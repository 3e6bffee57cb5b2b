// Cost of carrying a call from a worker to the main loop and back, and of routing one page call.
#include <benchmark/benchmark.h>

#include <thread>

#include "shell/bridge.hpp"
#include "testing/headless_backend.hpp"

using namespace korvane::shell;

static void BM_WorkerToMainRoundTrip(benchmark::State& state) {
  BackgroundApp bg;
  WindowConfig c;
  c.label = "main";
  if (!bg.app().build_window(c)) state.SkipWithError("window");
  for (auto _ : state) {
    auto s = bg.app().show_window("main");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_WorkerToMainRoundTrip)->Iterations(100000);

static void BM_DispatchProgramCommand(benchmark::State& state) {
  AppOptions o;
  o.invoke = [](Invocation& inv) {
    auto flag = arg<bool>(inv, "enabled");
    return inv.responder.resolve(flag ? nlohmann::json(*flag) : nlohmann::json());
  };
  auto b = std::make_unique<HeadlessBackend>();
  auto* hb = b.get();
  o.backend = std::move(b);
  auto app = App::build(with_test_defaults(std::move(o)));
  WindowConfig c;
  c.label = "main";
  (void)app->build_window(c);
  uint64_t id = 0;
  for (auto _ : state) {
    hb->invoke(InvokeRequest{"set_flag", nlohmann::json{{"enabled", true}}, "main", HeadlessBackend::kOrigin, ++id});
  }
}
// The headless backend keeps every answer, so the run is bounded.
BENCHMARK(BM_DispatchProgramCommand)->Iterations(200000);
