// Launching the real korvane-agent again while it runs, as an employee opens it from the desktop's
// application list: the second launch ends at once and the running agent shows its window. With
// valid consent that is the main window, without it the consent window already open; one agent
// per session, no second enrolment, heartbeat or report. The session's autostart entry starts the
// agent with its tray icon only, the application list's entry with its window too. After "quit" a
// launch starts afresh, and without a session bus, or with the name held by something that is not
// the agent, the agent starts as before, saying it cannot tell.
//
//   reopen_e2e --agent EXE --loopback EXE --entries BUILD_DIR
//
// Exit codes: 0 all checks passed, 1 a check failed, 77 no display or session bus (skipped).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "../gtk/e2e/fake_bus.hpp"
#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
using namespace korvane::e2e;
namespace fs = std::filesystem;

constexpr char kConsentTitle[] = "Thông báo Quản lý Phần mềm";

// This session's processes running this very executable: the web view's own processes run other
// programs, and other sessions on the machine may run the same build, each with a home of its own.
std::vector<pid_t> agents(const fs::path& exe, const fs::path& home) {
  const std::string ours = "HOME=" + home.string();
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link;
    if (fs::read_symlink(e.path() / "exe", link) != exe) continue;
    // The environment it started with, one NUL-ended variable after another.
    const std::string env = read_text(e.path() / "environ");
    for (size_t at = 0; at < env.size();) {
      const size_t end = std::min(env.find('\0', at), env.size());
      if (env.compare(at, end - at, ours) == 0) {
        out.push_back(std::stoi(name));
        break;
      }
      at = end + 1;
    }
  }
  return out;
}

// The command of a desktop entry's Exec key: its words, quotes and escapes undone, field codes
// dropped. Empty when the file has no Exec line.
std::vector<std::string> exec_of(const fs::path& entry) {
  const std::string text = read_text(entry);
  const auto at = text.find("\nExec=");
  if (at == std::string::npos) return {};
  const auto from = at + 6;
  const std::string line = text.substr(from, text.find('\n', from) - from);
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any || !word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  if (any || !word.empty()) words.push_back(word);
  std::vector<std::string> out;
  for (auto& w : words)
    if (!(w.size() == 2 && w[0] == '%')) out.push_back(w);
  return out;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Holds a bus name on a connection of its own, as a program that is not the agent would: serving
// nothing there, or answering Activate at the name's object as the agent does.
class Squatter {
 public:
  Squatter(const std::string& name, bool answers_activate) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address)
      bus_ =
          g_dbus_connection_new_for_address_sync(address,
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus_) return;
    if (answers_activate) {
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* invocation,
             gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
          nullptr,
          nullptr,
          {}};
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.Application'><method name='Activate'>"
          "<arg type='a{sv}' direction='in'/></method></interface></node>",
          nullptr);
      std::string path = "/" + name;
      std::replace(path.begin(), path.end(), '.', '/');
      // Its calls are served on a thread of its own.
      ctx_ = g_main_context_new();
      g_main_context_push_thread_default(ctx_);
      registration_ = g_dbus_connection_register_object(bus_, path.c_str(), node->interfaces[0], &vtable, nullptr,
                                                        nullptr, nullptr);
      g_main_context_pop_thread_default(ctx_);
      g_dbus_node_info_unref(node);
      thread_ = std::thread([this] {
        g_main_context_push_thread_default(ctx_);
        while (!stop_) g_main_context_iteration(ctx_, TRUE);
        g_main_context_pop_thread_default(ctx_);
      });
    }
    GVariant* r = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 answer = 0;
    if (r) g_variant_get(r, "(u)", &answer), g_variant_unref(r);
    holds_ = answer == 1 && (!answers_activate || registration_ != 0);
  }
  ~Squatter() {
    if (ctx_) {
      stop_ = true;
      g_main_context_wakeup(ctx_);
      thread_.join();
    }
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    if (ctx_) g_main_context_unref(ctx_);
    if (!bus_) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  Squatter(const Squatter&) = delete;
  Squatter& operator=(const Squatter&) = delete;
  [[nodiscard]] bool holds() const { return holds_; }

 private:
  GDBusConnection* bus_ = nullptr;
  GMainContext* ctx_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool holds_ = false;
};

std::string focused_window(const fs::path& scratch) {
  auto id = output_of({"xdotool", "getwindowfocus"}, scratch);
  if (!id) return {};
  while (!id->empty() && id->back() == '\n') id->pop_back();
  return *id;
}

int run(const fs::path& agent_exe, const fs::path& loopback_exe, const fs::path& entries) {
  char templ[] = "/tmp/korvane-reopen-e2e.XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const fs::path root = templ, scratch = root / "scratch", home = root / "home";
  fs::create_directories(scratch);
  setenv("HOME", home.c_str(), 1);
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

  // The commands of the application list's entry and of the session's autostart entry.
  const auto menu_entry = exec_of(entries / "share/applications/vn.korvane.agent.desktop");
  const auto autostart_entry = exec_of(entries / "etc/xdg/autostart/vn.korvane.agent.desktop");
  std::error_code ec;
  check(!menu_entry.empty() && fs::canonical(menu_entry[0], ec) == exe, "the menu entry starts this agent",
        joined(menu_entry));
  check(autostart_entry == std::vector<std::string>{menu_entry.empty() ? "" : menu_entry[0]},
        "the autostart entry starts it without arguments", joined(autostart_entry));
  if (menu_entry.empty() || autostart_entry.empty()) return 1;

  pid_t agent = -1;
  auto launch_again = [&](const std::vector<std::string>& command, const std::string& log) {
    pid_t second = spawn(command, root / log);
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
  agent = spawn(autostart_entry, root / "agent.out");
  check(wait_until(
            [&] {
              return count_lines(requests, kEnrol) >= 1 && count_lines(requests, kHeartbeat) >= 1 &&
                     count_lines(requests, kReport) >= 1;
            },
            60s),
        "the first launch enrols, beats and reports", read_text(requests));
  check(visible_windows_of(agent, scratch).empty(), "the autostart entry's launch opens no window");
  const std::string before = sent();
  launch_again(menu_entry, "second.out");
  std::optional<std::string> main;
  check(wait_until([&] { return (main = visible_window_named(agent, "Korvane", scratch)).has_value(); }, 60s),
        "after the menu entry's launch the running agent shows the main window");
  check(agents(exe, home) == std::vector<pid_t>{agent}, "one agent process remains");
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
  size_t beats = count_lines(requests, kHeartbeat);
  agent = spawn({exe.string()}, root / "agent-after-quit.out");
  check(wait_until([&] { return count_lines(requests, kHeartbeat) > beats; }, 60s),
        "after \"quit\" a launch starts a new agent, which beats", sent());
  check(agents(exe, home) == std::vector<pid_t>{agent}, "and it is the one agent");
  check(visible_windows_of(agent, scratch).empty(), "a launch without arguments opens no window");
  stop_child(agent);

  // The menu entry with no agent running: the agent starts and, set up, shows its main window.
  beats = count_lines(requests, kHeartbeat);
  agent = spawn(menu_entry, root / "agent-menu.out");
  check(wait_until([&] { return visible_window_named(agent, "Korvane", scratch).has_value(); }, 60s),
        "the menu entry's launch with no agent running shows the main window");
  check(wait_until([&] { return count_lines(requests, kHeartbeat) > beats; }, 60s), "and that agent beats", sent());
  check(visible_windows_of(agent, scratch).size() == 1, "one window, the main one");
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
  launch_again({exe.string()}, "later.out");
  std::vector<std::string> windows;
  check(wait_until(
            [&] {
              windows = visible_windows_of(agent, scratch);
              return consent && windows == std::vector<std::string>{*consent} && focused_window(scratch) == *consent;
            },
            10s),
        "the same consent window is shown and has the focus",
        "focus " + focused_window(scratch) + ", windows " + std::to_string(windows.size()));
  check(agents(exe, home) == std::vector<pid_t>{agent}, "one agent process remains");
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

  // The name held by a program that is not the agent: whatever it would answer, the agent starts
  // all the same, naming it.
  for (const bool answers : {false, true}) {
    const std::string what = answers ? "a program that answers Activate" : "a program that serves nothing";
    const fs::path out = root / (answers ? "agent-squatted-answering.out" : "agent-squatted.out");
    Squatter squatter("vn.korvane.agent", answers);
    check(squatter.holds(), what + " holds the agent's name");
    agent = spawn({exe.string()}, out);
    check(wait_until([&] { return visible_window_named(agent, kConsentTitle, scratch).has_value(); }, 60s),
          "with the name held by " + what + " the agent starts and shows the consent window", read_text(out));
    const std::string squatted = read_text(out);
    check(squatted.find("WARN") != std::string::npos &&
              squatted.find("process " + std::to_string(getpid())) != std::string::npos,
          "and warns, naming the holder's process", squatted);
    stop_child(agent);
  }

  stop_child(loopback);
  fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path agent, loopback, entries;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--agent")
      agent = argv[++i];
    else if (a == "--loopback")
      loopback = argv[++i];
    else if (a == "--entries")
      entries = argv[++i];
  }
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::printf("skipped: needs an X display and a session bus (run inside scripts/session --x11)\n");
    return 77;
  }
  if (agent.empty() || loopback.empty() || entries.empty()) {
    std::fprintf(stderr, "usage: %s --agent EXE --loopback EXE --entries BUILD_DIR\n", argv[0]);
    return 2;
  }
  return run(agent, loopback, entries);
}
