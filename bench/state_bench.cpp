// Cost of the atomic saves (dominated by the two fsyncs) and of loading the state files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "config/state.hpp"
#include "testing/memory_credential_store.hpp"

namespace {

using namespace korvane;

// Bundles a temporary directory, storage rooted in it with an in-memory credential store, and
// shared config built from the defaults. Destruction removes the directory and ignores any error.
struct Fixture {
  std::filesystem::path dir;
  platform::AppStorage app;
  config::Shared shared{config::default_org_config(), config::default_agent_state()};

  static std::filesystem::path make_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place. If it fails, the whole run aborts.
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }
  explicit Fixture(size_t payload_entries)
      : dir(make_dir()),
        app(platform::AppStorage("vn.korvane.agent", dir, std::make_shared<platform::MemoryCredentialStore>())) {
    // Builds payload_entries verdicts of four fields each: 300 gives an array of 300 objects, and
    // 0 an empty array. The saved and loaded state grows with it.
    config::AnyJson verdicts = config::AnyJson::array();
    for (size_t i = 0; i < payload_entries; ++i) {
      verdicts.push_back({{"id", "com.vendor.app" + std::to_string(i)},
                          {"name", "Application " + std::to_string(i)},
                          {"status", "licensed"},
                          {"version", "1.2.3"}});
    }
    shared.state->write()->last_telemetry_payload = config::AnyJson{{"verdicts", verdicts}};
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_SaveOrgConfig(benchmark::State& st) {
  Fixture f(0);
  for (auto _ : st) {
    // A failed save marks the benchmark as errored.
    if (!config::save_org_config(f.shared, f.app)) st.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveOrgConfig)->Unit(benchmark::kMicrosecond);

void BM_SaveAgentState(benchmark::State& st) {
  Fixture f(static_cast<size_t>(st.range(0)));
  for (auto _ : st) {
    if (!config::save_agent_state(f.shared, f.app)) st.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveAgentState)->Arg(0)->Arg(300)->Unit(benchmark::kMicrosecond);

void BM_LoadAgentState(benchmark::State& st) {
  Fixture f(static_cast<size_t>(st.range(0)));
  // Saves once before timing so a file exists to load; only the loads are measured.
  if (!config::save_agent_state(f.shared, f.app)) st.SkipWithError("save failed");
  for (auto _ : st) benchmark::DoNotOptimize(config::load_agent_state(f.app));
}
BENCHMARK(BM_LoadAgentState)->Arg(0)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace
