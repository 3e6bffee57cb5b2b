// The telemetry tests' fake backend as a program of its own, for end-to-end runs of the agent:
//   korvane-loopback PORT_FILE LOG_FILE
// Listens on 127.0.0.1, writes its port to PORT_FILE once it listens, appends the path of every
// request it answered to LOG_FILE (one line each, in arrival order: the path, then "signed",
// "unsigned" or "bad-signature"), and runs until SIGTERM or SIGINT.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "support/loopback.hpp"

namespace {
volatile sig_atomic_t stop = 0;
void on_signal(int) {
  stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT_FILE LOG_FILE\n", argv[0]);
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  korvane::testing::FakeBackend backend;
  std::ofstream log(argv[2], std::ios::app);
  {
    // Written whole under another name, then renamed, so a reader never sees half a number.
    const std::string tmp = std::string(argv[1]) + ".tmp";
    std::ofstream(tmp) << backend.url().substr(backend.url().rfind(':') + 1) << "\n";
    std::filesystem::rename(tmp, argv[1]);
  }
  size_t logged = 0;
  std::map<std::string, size_t> per_path;
  while (!stop) {
    auto order = backend.order();
    for (; logged < order.size(); ++logged) {
      const std::string& path = order[logged];
      auto seen = backend.seen(path);
      const size_t index = per_path[path]++;
      const auto& sig = index < seen.size() ? seen[index].signature_valid : std::nullopt;
      log << path << ' ' << (!sig ? "unsigned" : *sig ? "signed" : "bad-signature") << '\n';
    }
    log.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
