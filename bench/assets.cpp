// Cost of answering one page request: lookup plus a fresh Brotli decompression.
#include <benchmark/benchmark.h>

#include <string>

#include "context/context.hpp"
#include "shell/assets.hpp"

namespace {

// Each call goes back to the embedded asset table, so the benchmarks pay for this lookup inside
// every timed iteration.
const korvane::shell::AssetTable& table() {
  return korvane::context::embedded_assets();
}

void BM_ServeDocument(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(korvane::shell::serve_asset(table(), "/", "policy"));
}
BENCHMARK(BM_ServeDocument);

// Before timing, this picks the entry with the largest size. Only a strictly larger size replaces
// the current choice, so on ties the first such entry wins. An empty table leaves no key chosen.
void BM_ServeLargestFile(benchmark::State& state) {
  std::string key;
  size_t largest = 0;
  for (size_t i = 0; i < table().count; ++i) {
    if (table().entries[i].size > largest) {
      largest = table().entries[i].size;
      key = std::string(table().entries[i].key);
    }
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = korvane::shell::serve_asset(table(), key, "policy");
    // A failed serve adds nothing here, so the bytes reported count only bodies that actually came
    // back.
    bytes += r ? r->body.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(key);
}
BENCHMARK(BM_ServeLargestFile);

void BM_UnknownPathFallsBack(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(korvane::shell::serve_asset(table(), "/assets/gone-1.js", "policy"));
}
BENCHMARK(BM_UnknownPathFallsBack);

}  // namespace
