// Launching the real korvane-agent again while it runs, as an employee opens it from the desktop's
// application list: the second launch ends at once and the running agent shows its window. With
// valid consent that is the main window, without it the consent window already open; one agent
// per session, no second enrolment, heartbeat or report. After "quit" a launch starts afresh, and
// without a session bus the agent starts as before, saying it cannot tell.
//
//   reopen_e2e --agent EXE --loopback EXE --out DIR
//
// Exit codes: 0 all checks passed, 1 a check failed, 77 no display or session bus (skipped).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../gtk/e2e/fake_bus.hpp"
#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
using namespace korvane::e2e;
namespace fs = std::filesystem;

constexpr char kConsentTitle[] = "Thông báo Quản lý Phần mềm";

// Processes running this very executable (the web view's own processes run other programs).
std::vector<pid_t> agents(const fs::path& exe) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link;
    if (fs::read_symlink(e.path() / "exe", link) == exe) out.push_back(std::stoi(name));
  }
  return out;
}

std::string focused_window(const fs::path& scratch) {
  auto id = output_of({"xdotool", "getwindowfocus"}, scratch);
  if (!id) return {};
  while (!id->empty() && id->back() == '\n') id->pop_back();
  return *id;
}

int run(const fs::path& agent_exe, const fs::path& loopback_exe) {
  char templ[] = "/tmp/korvane-reopen-e2e.XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const fs::path root = templ, scratch = root / "scratch";
  fs::create_directories(scratch);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    unsetenv(v);
  setenv("KV_ENROLMENT_KEY", "e2e-enrolment-key", 1);
  setenv("KORVANE_LOG", "info", 1);
  const fs::path data_dir = root / "data" / "vn.korvane.agent";
  const fs::path exe = fs::canonical(agent_exe);

  korvane::testing::FakeDesktopServices desktop;
  std::string error;
  if (!check(desktop.start(10s, error), "fake status-notifier watcher and notification server", error)) return 1;
  const fs::path requests = root / "requests.log";
  const auto backend = start_loopback(loopback_exe, root, requests);
  if (!check(backend.has_value(), "loopback backend listening")) return 1;
  const pid_t loopback = backend->pid;

  pid_t agent = -1;
  auto launch_again = [&](const std::string& log) {
    pid_t second = spawn({exe.string()}, root / log);
    auto status = wait_exit(second, 5s);
    check(exited_zero(status), "a second launch ends with 0 within 5 s", describe(status));
    if (!status) stop_child(second);
    std::string out = read_text(root / log);
    check(out.find("another copy of the agent runs") != std::string::npos, "it says the running copy was asked", out);
  };
  auto sent = [&] {
    return std::to_string(count_lines(requests, kEnrol)) + "/" + std::to_string(count_lines(requests, kHeartbeat)) +
           "/" + std::to_string(count_lines(requests, kReport));
  };

  // Valid consent: no window at first, the agent up with its first exchanges done.
  write_text(data_dir / "org_config.json",
             R"({"name":"Acme","itEmail":"it@acme.example","dpoEmail":"dpo@acme.example",)"
             R"("consentVersion":"e2e-1","hardBlockOnDecline":false})");
  write_text(data_dir / "consent.json",
             R"({"consented":true,"consentedAt":"2026-01-01T00:00:00Z","consentVersion":"e2e-1","locale":"vi"})");
  agent = spawn({exe.string()}, root / "agent.out");
  check(wait_until(
            [&] {
              return count_lines(requests, kEnrol) >= 1 && count_lines(requests, kHeartbeat) >= 1 &&
                     count_lines(requests, kReport) >= 1;
            },
            60s),
        "the first launch enrols, beats and reports", read_text(requests));
  check(visible_windows_of(agent, scratch).empty(), "the first launch opens no window");
  const std::string before = sent();
  launch_again("second.out");
  std::optional<std::string> main;
  check(wait_until([&] { return (main = visible_window_named(agent, "Korvane", scratch)).has_value(); }, 60s),
        "the running agent shows the main window");
  check(agents(exe) == std::vector<pid_t>{agent}, "one agent process remains");
  check(sent() == before, "no further enrolment, heartbeat or report (enrol/heartbeat/report)",
        before + " then " + sent());
  check(read_text(root / "second.out").find("enrol") == std::string::npos, "the second launch did not enrol");

  // "quit" from the tray menu, then a launch starts a new agent that works as the first did.
  std::map<std::string, int> ids;
  std::optional<korvane::testing::SeenItem> item;
  if (wait_until([&] { return !desktop.items().empty(); }, 10s)) item = desktop.items().back();
  std::string menu_path = item ? item_property(desktop, *item, "Menu") : "";
  check(item &&
            wait_until([&] { return (ids = menu_ids(desktop, item->sender, menu_path)).count("Thoát (chỉ IT)"); }, 10s),
        "the tray menu is on the bus");
  if (ids.count("Thoát (chỉ IT)")) {
    check(choose(desktop, item->sender, menu_path, ids["Thoát (chỉ IT)"]), "chose \"quit\"");
    auto status = wait_exit(agent, 10s);
    check(exited_zero(status), "\"quit\" ends the agent with 0", describe(status));
    if (status) agent = -1;
  }
  if (agent > 0) stop_child(agent);
  const size_t beats = count_lines(requests, kHeartbeat);
  agent = spawn({exe.string()}, root / "agent-after-quit.out");
  check(wait_until([&] { return count_lines(requests, kHeartbeat) > beats; }, 60s),
        "after \"quit\" a launch starts a new agent, which beats", sent());
  check(agents(exe) == std::vector<pid_t>{agent}, "and it is the one agent");
  stop_child(agent);

  // Without valid consent: the consent window; two launches right after the first (one while
  // its setup still runs, one later) bring that same window forward, never a second one.
  fs::remove(data_dir / "consent.json");
  const std::string before_consent = read_text(requests);
  // The two race for the name: whichever claims it first is the agent, the other ends.
  {
    pid_t first = spawn({exe.string()}, root / "agent-consent.out");
    pid_t early = spawn({exe.string()}, root / "early.out");
    std::optional<int> first_status, early_status;
    wait_until(
        [&] {
          if (!first_status) first_status = wait_exit(first, 0ms);
          if (!early_status) early_status = wait_exit(early, 0ms);
          return first_status || early_status;
        },
        5s);
    check((first_status && !early_status) || (early_status && !first_status),
          "of two launches at once, one ends within 5 s", describe(first_status) + " / " + describe(early_status));
    check(exited_zero(first_status ? first_status : early_status), "and it ends with 0");
    agent = first_status ? early : first;
    if (first_status && early_status) agent = -1;
  }
  std::optional<std::string> consent;
  check(wait_until([&] { return (consent = visible_window_named(agent, kConsentTitle, scratch)).has_value(); }, 60s),
        "the consent window shows after a launch during start-up");
  launch_again("later.out");
  std::vector<std::string> windows;
  check(wait_until(
            [&] {
              windows = visible_windows_of(agent, scratch);
              return consent && windows == std::vector<std::string>{*consent} && focused_window(scratch) == *consent;
            },
            10s),
        "the same consent window is shown and has the focus",
        "focus " + focused_window(scratch) + ", windows " + std::to_string(windows.size()));
  check(agents(exe) == std::vector<pid_t>{agent}, "one agent process remains");
  check(read_text(requests) == before_consent, "no request without consent");
  stop_child(agent);

  // No session bus: the agent starts all the same and says it cannot tell.
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
  agent = spawn({exe.string()}, root / "agent-no-bus.out");
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  check(wait_until([&] { return visible_window_named(agent, kConsentTitle, scratch).has_value(); }, 60s),
        "without a session bus the agent starts and shows the consent window");
  const std::string log = read_text(root / "agent-no-bus.out");
  check(log.find("cannot tell whether another copy of the agent runs in this session") != std::string::npos &&
            log.find("WARN") != std::string::npos,
        "and warns that it cannot tell whether another copy runs", log);
  check(log.find("e2e-enrolment-key") == std::string::npos, "the enrolment key is not in the log");
  stop_child(agent);

  stop_child(loopback);
  fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path agent, loopback;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--agent")
      agent = argv[++i];
    else if (a == "--loopback")
      loopback = argv[++i];
  }
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::printf("skipped: needs an X display and a session bus (run inside scripts/session --x11)\n");
    return 77;
  }
  if (agent.empty() || loopback.empty()) {
    std::fprintf(stderr, "usage: %s --agent EXE --loopback EXE\n", argv[0]);
    return 2;
  }
  return run(agent, loopback);
}
