// Cost per bundle of a scan: in-process Info.plist reading (XML and binary) and the child-process
// path through a fake `defaults`, beside a floor that makes only the scan's system calls
// (directory listing, stat, statx, open, read, close) on the same tree.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>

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

// One tree per shape for the whole run, so a scan and its floor read the same files.
const Tree& tree_for(int bundles, bool binary, bool fake) {
  static std::map<std::tuple<int, bool, bool>, std::unique_ptr<Tree>> trees;
  auto& t = trees[{bundles, binary, fake}];
  if (!t) t = std::make_unique<Tree>(bundles, binary, fake);
  return *t;
}

void per_bundle(benchmark::State& state, int bundles) {
  state.counters["per_bundle"] =
      benchmark::Counter(bundles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run(benchmark::State& state, bool binary, bool fake) {
  const int bundles = static_cast<int>(state.range(0));
  ::unsetenv("HOME");
  const Tree& tree = tree_for(bundles, binary, fake);
  for (auto _ : state) {
    auto result = korvane::inventory::scan_installed_software(tree.options());
    if (result.software.size() != static_cast<size_t>(bundles)) state.SkipWithError("wrong entry count");
    benchmark::DoNotOptimize(result);
  }
  per_bundle(state, bundles);
}

// The system calls a scan cannot avoid, in its order: a stat of the `defaults` program, the
// listing, and per bundle a stat of Info.plist, a statx of the bundle for its birth time, then
// open, fstat, read to the end and close of Info.plist. Returns the bytes read.
size_t floor_scan(const ScanOptions& options) {
  struct stat st {};
  (void)::stat(options.defaults_program.c_str(), &st);
  DIR* dir = ::opendir(options.system_root.c_str());
  if (!dir) return 0;
  size_t total = 0;
  char buf[16384];
  std::string path;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name(d->d_name);
    if (name.size() < 5 || name.substr(name.size() - 4) != ".app") continue;
    path.assign(options.system_root.native()).append("/").append(name);
    const size_t bundle_len = path.size();
    path.append("/Contents/Info.plist");
    if (::stat(path.c_str(), &st) != 0) continue;
    path.resize(bundle_len);
    struct statx stx {};
    (void)::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &stx);
    path.append("/Contents/Info.plist");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    (void)::fstat(fd, &st);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) total += static_cast<size_t>(n);
    ::close(fd);
  }
  ::closedir(dir);
  return total;
}

void floor(benchmark::State& state, bool binary) {
  const int bundles = static_cast<int>(state.range(0));
  const Tree& tree = tree_for(bundles, binary, false);
  for (auto _ : state) benchmark::DoNotOptimize(floor_scan(tree.options()));
  per_bundle(state, bundles);
}

void BM_ScanInProcessXml(benchmark::State& state) {
  run(state, false, false);
}
void BM_ScanInProcessBinary(benchmark::State& state) {
  run(state, true, false);
}
void BM_FloorXml(benchmark::State& state) {
  floor(state, false);
}
void BM_FloorBinary(benchmark::State& state) {
  floor(state, true);
}
void BM_ScanFakeDefaults(benchmark::State& state) {
  run(state, false, true);
}

}  // namespace

// Each scan beside its floor on the same tree.
BENCHMARK(BM_FloorXml)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanInProcessXml)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorBinary)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanInProcessBinary)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanFakeDefaults)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
