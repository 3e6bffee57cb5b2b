// The telemetry tests' fake backend as a program of its own, for end-to-end runs of the agent:
//   korvane-loopback PORT_FILE LOG_FILE [REPORT_REPLY_FILE]
// Listens on 127.0.0.1, writes its port to PORT_FILE once it listens, appends the path of every
// request it answered to LOG_FILE (one line each, in arrival order: the path, then "signed",
// "unsigned" or "bad-signature", and for a report "entries=N attention=M", its verdicts and those
// among them sent as "pirated"), and runs until SIGTERM or SIGINT. Whenever REPORT_REPLY_FILE
// appears, its content becomes the body of the reply to the next report and the file is removed,
// so a test can hand out the backend's classifications at a moment of its choosing.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/loopback.hpp"

namespace {
volatile sig_atomic_t stop = 0;
void on_signal(int) {
  stop = 1;
}

// What a person watching the backend wants to know of a report: how much it holds.
std::string report_summary(const std::string& body) {
  const auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("verdicts") || !j["verdicts"].is_array()) return " entries=? attention=?";
  size_t attention = 0;
  for (const auto& v : j["verdicts"])
    if (v.is_object() && v.contains("status") && v["status"] == "pirated") ++attention;
  return " entries=" + std::to_string(j["verdicts"].size()) + " attention=" + std::to_string(attention);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s PORT_FILE LOG_FILE [REPORT_REPLY_FILE]\n", argv[0]);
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
  const std::filesystem::path reply_file = argc == 4 ? argv[3] : "";
  while (!stop) {
    std::error_code ec;
    if (!reply_file.empty() && std::filesystem::is_regular_file(reply_file, ec)) {
      std::ifstream in(reply_file, std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      backend.script("/api/v1/agents/report", korvane::testing::Reply{200, body});
      std::filesystem::remove(reply_file, ec);
    }
    auto order = backend.order();
    for (; logged < order.size(); ++logged) {
      const std::string& path = order[logged];
      auto seen = backend.seen(path);
      const size_t index = per_path[path]++;
      const auto& sig = index < seen.size() ? seen[index].signature_valid : std::nullopt;
      log << path << ' ' << (!sig ? "unsigned" : *sig ? "signed" : "bad-signature");
      if (path == "/api/v1/agents/report") log << report_summary(index < seen.size() ? seen[index].json : "");
      log << '\n';
    }
    log.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
