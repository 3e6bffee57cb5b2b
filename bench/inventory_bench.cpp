// Cost per bundle of a scan: in-process Info.plist reading (XML and binary) and the child-process
// path through a fake `defaults`.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <plist/plist.h>

#include "inventory/scan.hpp"

namespace fs = std::filesystem;
using korvane::inventory::ScanOptions;

namespace {

// A bundle's worth of keys, about the size of a real Info.plist.
std::map<std::string, std::string> keys_for(int i) {
  return {{"CFBundleName", fmt::format("Application {}", i)},
          {"CFBundleDisplayName", fmt::format("App {}", i)},
          {"CFBundleShortVersionString", fmt::format("{}.{}.{}", i % 7, i % 13, i % 101)},
          {"CFBundleVersion", fmt::format("{}", 1000 + i)},
          {"CFBundleIdentifier", fmt::format("com.vendor{}.app{}", i % 50, i)},
          {"CFBundleExecutable", fmt::format("App{}", i)},
          {"CFBundlePackageType", "APPL"},
          {"CFBundleIconFile", "AppIcon"},
          {"LSApplicationCategoryType", "public.app-category.productivity"},
          {"NSHumanReadableCopyright", "Copyright © 2024 Example Vendor. All rights reserved."},
          {"NSPrincipalClass", "NSApplication"},
          {"LSMinimumSystemVersion", "11.0"}};
}

std::string plist_bytes(const std::map<std::string, std::string>& keys, bool binary) {
  plist_t dict = plist_new_dict();
  for (const auto& [k, v] : keys) plist_dict_set_item(dict, k.c_str(), plist_new_string(v.c_str()));
  char* buf = nullptr;
  uint32_t len = 0;
  if (binary)
    plist_to_bin(dict, &buf, &len);
  else
    plist_to_xml(dict, &buf, &len);
  std::string out(buf, len);
  free(buf);
  plist_free(dict);
  return out;
}

void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

class Tree {
 public:
  Tree(int bundles, bool binary, bool fake_defaults) {
    std::string tmpl = (fs::temp_directory_path() / "korvane-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root_ = tmpl;
    for (int i = 0; i < bundles; ++i) {
      const auto keys = keys_for(i);
      auto contents = root_ / "Applications" / fmt::format("App{}.app", i) / "Contents";
      write(contents / "Info.plist", plist_bytes(keys, binary));
      if (fake_defaults) {
        for (const auto& [k, v] : keys) write(contents / ("Info." + k), v + "\n");
      }
    }
    write(root_ / "bin" / "defaults", "#!/bin/sh\nf=\"$2.$3\"\n[ -f \"$f\" ] || exit 1\nexec /bin/cat \"$f\"\n");
    ::chmod((root_ / "bin" / "defaults").c_str(), 0755);
    opts_.system_root = root_ / "Applications";
    opts_.defaults_program = fake_defaults ? (root_ / "bin" / "defaults").string() : (root_ / "absent").string();
    const std::string absent = (root_ / "absent").string();
    opts_.probes = {absent, absent, absent, absent};
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  [[nodiscard]] const ScanOptions& options() const { return opts_; }

 private:
  fs::path root_;
  ScanOptions opts_;
};

void run(benchmark::State& state, bool binary, bool fake) {
  const int bundles = static_cast<int>(state.range(0));
  ::unsetenv("HOME");
  Tree tree(bundles, binary, fake);
  for (auto _ : state) {
    auto result = korvane::inventory::scan_installed_software(tree.options());
    if (result.software.size() != static_cast<size_t>(bundles)) state.SkipWithError("wrong entry count");
    benchmark::DoNotOptimize(result);
  }
  state.counters["per_bundle"] =
      benchmark::Counter(bundles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ScanInProcessXml(benchmark::State& state) {
  run(state, false, false);
}
void BM_ScanInProcessBinary(benchmark::State& state) {
  run(state, true, false);
}
void BM_ScanFakeDefaults(benchmark::State& state) {
  run(state, false, true);
}

}  // namespace

BENCHMARK(BM_ScanInProcessXml)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanInProcessBinary)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanFakeDefaults)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
