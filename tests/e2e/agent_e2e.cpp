// End-to-end run of the real korvane-agent under the session's X display and D-Bus: a fixture
// home with three applications needing attention, the loopback backend program, and fake desktop
// services (status-notifier watcher and notification server) that see the tray item and every
// notification. Menu choices are made over D-Bus as the desktop's tray host would.
//
//   agent_e2e --agent EXE --loopback EXE --bare-tray EXE --icons DIR --out DIR [--measure]
//
// --bare-tray: a bare GTK 3 process with one tray item (bench/bare_tray.cpp), the floor the
// windowless agent's memory and wake-ups are held against.
// --measure: only the windowless run with valid consent, then the agent's memory; the agent is
// then the first client of the display when the session is fresh.
// Exit codes: 0 all checks passed, 1 a check failed, 77 no display or session bus (skipped).
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "../gtk/e2e/fake_bus.hpp"

extern char** environ;
#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
using namespace korvane::e2e;
namespace fs = std::filesystem;

struct Options {
  fs::path agent, loopback, bare_tray, icons, out;
  bool measure = false;
};

constexpr char kConsentTitle[] = "Thông báo Quản lý Phần mềm";

// Windowless with valid consent the agent's RSS is held against a bare GTK tray process measured
// beside it on the same display. Most of either is GTK with the fonts, theme, input methods and
// accessibility bridge of the machine, which differ from one machine to the next but equally for
// both. What the agent adds on top (its own code, ICU's data, the keyring and notification
// libraries, its state) is some 8 MiB in a debug build, less in a release one. The margin still
// fails when WebKit (some 40 MiB with what it pulls in) or the HTTPS stack (8 MiB) is mapped again.
constexpr long kRssOverBareTrayKb = 12 * 1024;
// Idle means a few wake-ups a minute beyond those of the bare tray process over the same window
// (which the session's buses cause any tray process); the agent's loops tick hourly and daily.
constexpr std::chrono::seconds kIdleWindow{30};
constexpr long kIdleWakeupsPerMinute = 6;

struct Wakeups {
  long count = 0;
  std::string busy;  // the threads that woke, for the failure's detail
};

// Wake-ups of the threads of `pid` between two samples of context_switches().
Wakeups wakeups_between(pid_t pid, const std::map<long, long>& before, const std::map<long, long>& after) {
  Wakeups w;
  for (const auto& [tid, count] : after) {
    auto it = before.find(tid);
    const long n = count - (it == before.end() ? 0 : it->second);
    w.count += n;
    if (n > 0) {
      std::string name = read_text(fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(tid) / "comm");
      while (!name.empty() && name.back() == '\n') name.pop_back();
      w.busy += " thread " + std::to_string(tid) + " (" + name + "): " + std::to_string(n);
    }
  }
  // Worker threads GLib lets go once they have been idle a while end in the window; their last
  // switch is not a wake-up of the idle process.
  size_t ended = 0;
  for (const auto& [tid, count] : before) ended += after.count(tid) ? 0 : 1;
  if (ended) w.busy += " (" + std::to_string(ended) + " threads ended)";
  return w;
}

int run(const Options& opt) {
  char templ[] = "/tmp/korvane-agent-e2e.XXXXXX";
  if (!mkdtemp(templ)) return 1;
  const fs::path root = templ;
  const fs::path home = root / "home", scratch = root / "scratch";
  fs::create_directories(scratch);
  fs::create_directories(opt.out);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  for (const char* v :
       {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "KV_ENROLMENT_KEY"})
    unsetenv(v);
  setenv("KORVANE_LOG", "info", 1);
  const fs::path data_dir = root / "data" / "vn.korvane.agent";

  // Three bundles needing attention and one free one.
  const std::pair<const char*, const char*> apps[] = {{"Adobe Photoshop 2024", "com.adobe.Photoshop"},
                                                      {"AutoCAD", "com.autodesk.AutoCAD"},
                                                      {"MATLAB", "com.mathworks.matlab"},
                                                      {"Firefox", "org.mozilla.firefox"}};
  for (const auto& [name, id] : apps)
    write_text(home / "Applications" / (std::string(name) + ".app") / "Contents" / "Info.plist", info_plist(name, id));

  korvane::testing::FakeDesktopServices desktop;
  std::string error;
  if (!check(desktop.start(10s, error), "fake status-notifier watcher and notification server", error)) return 1;

  const fs::path requests = root / "requests.log";
  const auto backend = start_loopback(opt.loopback, root, requests);
  if (!check(backend.has_value(), "loopback backend listening")) return 1;
  const pid_t loopback = backend->pid;

  pid_t agent = -1, bare = -1;
  auto finish = [&] {
    // WebKit says so when it finds GL unusable in our process, and then renders without
    // acceleration.
    check(read_text(root / "agent.out").find("Disabled hardware acceleration") == std::string::npos,
          "WebKit kept its hardware acceleration");
    if (agent > 0) stop_child(agent);
    if (bare > 0) stop_child(bare);
    stop_child(loopback);
    std::printf("agent log:\n%s\n", read_text(root / "agent.out").c_str());
    fs::remove_all(root);
    return failures == 0 ? 0 : 1;
  };

  if (!opt.measure) {
    // First start: the consent window, and not one request. An installer's enrolment key is in
    // the environment; the web view's own processes must not inherit it.
    setenv("KV_ENROLMENT_KEY", "e2e-enrolment-key", 1);
    agent = spawn({opt.agent.string()}, root / "agent.out");
    unsetenv("KV_ENROLMENT_KEY");
    std::optional<std::string> consent;
    // Generous: on a machine busy with other tests the first start can take a while.
    if (!check(wait_until([&] { return (consent = visible_window_named(agent, kConsentTitle, scratch)).has_value(); },
                          60s),
               "first start opens the consent window")) {
      for (const auto& id : visible_windows_of(agent, scratch))
        std::printf("  visible window %s: \"%s\"\n", id.c_str(), window_name(id, scratch).c_str());
      std::printf("  agent state: %s\n", read_text(fs::path("/proc") / std::to_string(agent) / "stat").c_str());
    }
    if (consent)
      check(screenshot_not_blank(*consent, opt.out / "agent-e2e-consent.png", scratch),
            "the consent window shows its page", (opt.out / "agent-e2e-consent.png").string());
    {
      const auto webkit = children_named(agent, "WebKit");
      bool inherited = false;
      bool cpu_painting = !webkit.empty();
      for (pid_t pid : webkit) {
        const std::string env = read_text(fs::path("/proc") / std::to_string(pid) / "environ");
        inherited = inherited || env.find("KV_ENROLMENT_KEY=") != std::string::npos;
        cpu_painting = cpu_painting &&
                       env.find(std::string("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1\0", 35)) != std::string::npos &&
                       env.find(std::string("WEBKIT_DISABLE_COMPOSITING_MODE=1\0", 34)) != std::string::npos;
      }
      check(!webkit.empty() && !inherited, "the web view's processes do not inherit the enrolment key");
      check(cpu_painting, "the web view's processes paint on the CPU, without compositing");
    }
    check(read_text(requests).empty(), "no request reached the backend before consent", read_text(requests));
    check(!fs::exists(data_dir / "agent_state.json") && !fs::exists(data_dir / "org_config.json"),
          "start-up wrote no state file");
    auto status = (kill(agent, SIGTERM), wait_exit(agent, 10s));
    check(exited_zero(status), "SIGTERM ends the agent with code 0", describe(status));
    if (!status) stop_child(agent);
    agent = -1;
    check(read_text(requests).empty(), "still no request after the run without consent", read_text(requests));
  }

  // Valid consent: no window, and the loops tick at once.
  write_text(data_dir / "org_config.json",
             R"({"name":"Acme","itEmail":"it@acme.example","dpoEmail":"dpo@acme.example",)"
             R"("consentVersion":"e2e-1","hardBlockOnDecline":false})");
  write_text(data_dir / "consent.json",
             R"({"consented":true,"consentedAt":"2026-01-01T00:00:00Z","consentVersion":"e2e-1","locale":"vi"})");
  // The bare tray process runs from here until the idle window is over, after the display's first
  // client (the consent run) as the agent does.
  if (!opt.measure) {
    const auto items = desktop.items().size();
    bare = spawn({opt.bare_tray.string()}, root / "bare-tray.out");
    check(wait_until([&] { return desktop.items().size() > items; }, 30s), "the bare tray process registered its item");
  }
  const auto items_before = desktop.items().size();
  const auto notes_before = desktop.notifications().size();
  agent = spawn({opt.agent.string()}, root / "agent.out");
  check(wait_until(
            [&] {
              return count_lines(requests, kEnrol) >= 1 && count_lines(requests, kHeartbeat) >= 1 &&
                     count_lines(requests, kReport) >= 1;
            },
            30s),
        "enrolment, the first heartbeat and the first report reach the backend", read_text(requests));
  // The first heartbeat and the first report both find the agent unenrolled; one device results.
  check(count_lines(requests, kEnrol) == 1, "exactly one enrolment request at the first start", read_text(requests));
  check(count_lines(requests, std::string(kHeartbeat) + " signed") == count_lines(requests, kHeartbeat) &&
            count_lines(requests, std::string(kReport) + " signed") == count_lines(requests, kReport),
        "heartbeat and report are signed with the issued secret", read_text(requests));
  check(wait_until([&] { return desktop.notifications().size() > notes_before; }, 10s),
        "the critical scan raised a notification");
  auto notes = desktop.notifications();
  check(notes.size() == notes_before + 1, "exactly one notification", std::to_string(notes.size() - notes_before));
  if (!notes.empty())
    check(notes.back().summary == "Korvane" && notes.back().body == "Có phần mềm cần xử lý — mở agent để xem.",
          "the notification's title and body", notes.back().summary + " / " + notes.back().body);

  check(visible_windows_of(agent, scratch).empty(), "no window with valid consent");
  check(children_named(agent, "WebKit").empty(), "no WebKit process without a window");

  check(wait_until([&] { return desktop.items().size() > items_before; }, 10s), "the tray item registered");
  std::optional<korvane::testing::SeenItem> item;
  if (desktop.items().size() > items_before) item = desktop.items().back();
  const auto critical = decode(opt.icons / "tray-critical.png");
  std::string icon;
  if (item) {
    check(wait_until(
              [&] {
                icon = item_property(desktop, *item, "IconName");
                auto shown = icon.empty() ? std::nullopt : decode(icon);
                return shown && critical && *shown == *critical;
              },
              10s),
          "the tray item shows the critical image", icon);
  }

  // WebKit and the web views' module stay out until a window is created.
  auto joined = [](const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
  };
  const std::vector<std::string> web_libraries = {"libwebkit2gtk", "libjavascriptcoregtk", "korvane-webview"};
  const std::string web_mapped = joined(mapped_files(agent, web_libraries));
  check(web_mapped.empty(), "no WebKit library mapped without a window", web_mapped);
  // The first heartbeat and report are done: their helper programs have ended, and the HTTPS
  // stack was never mapped here.
  const std::string https_mapped = joined(mapped_files(agent, {"libcurl", "libssl", "libcrypto", "libgnutls"}));
  check(https_mapped.empty(), "no HTTPS library mapped between exchanges", https_mapped);
  check(children_named(agent, "korvane-https").empty(), "no HTTPS helper left after the exchanges");
  // Once the display's first GTK client (the consent run) has left GDK's visual cache on it, as
  // on any desktop, no GL driver is loaded without a window either.
  std::string drivers;
  for (const auto& l : graphics_libraries(agent))
    if (l.rfind("libGLX_mesa", 0) == 0 || l.rfind("libEGL_mesa", 0) == 0 || l.rfind("libLLVM", 0) == 0 ||
        l.rfind("libgallium", 0) == 0 || l.find("_dri.so") != std::string::npos)
      drivers += " " + l;
  if (!opt.measure) check(drivers.empty(), "no GL driver loaded without a window", drivers);

  // Memory of the windowless agent, once the first scan and report are done, beside the bare tray
  // process's at the same moment.
  auto mem = memory_of(agent);
  if (!opt.measure) {
    auto bare_mem = memory_of(bare);
    check(bare_mem["Rss"] > 0 && mem["Rss"] > 0 && mem["Rss"] <= bare_mem["Rss"] + kRssOverBareTrayKb,
          "the windowless agent's RSS stays within " + std::to_string(kRssOverBareTrayKb / 1024) +
              " MiB of a bare tray process's",
          "agent " + std::to_string(mem["Rss"]) + " kB, bare tray " + std::to_string(bare_mem["Rss"]) + " kB");
    std::printf("memory bare tray: rss=%ld kB anonymous=%ld kB\n", bare_mem["Rss"], bare_mem["Anonymous"]);
  }
  std::string libs;
  for (const auto& l : graphics_libraries(agent)) libs += (libs.empty() ? "" : ",") + l;
  std::printf("memory windowless: rss=%ld kB anonymous=%ld kB pss=%ld kB webkit_processes=%zu graphics_libraries=%s\n",
              mem["Rss"], mem["Anonymous"], mem["Pss"], children_named(agent, "WebKit").size(),
              libs.empty() ? "none" : libs.c_str());
  std::fflush(stdout);
  if (!opt.measure) {
    // Idle stays idle: once the first scan and report are done, the threads sleep until a timer is
    // due (the loops' periods are an hour and more).
    const auto before = context_switches(agent), bare_before = context_switches(bare);
    std::this_thread::sleep_for(kIdleWindow);  // the window measured, not a wait for an event
    const auto after = context_switches(agent), bare_after = context_switches(bare);
    const Wakeups woke = wakeups_between(agent, before, after),
                  bare_woke = wakeups_between(bare, bare_before, bare_after);
    const long allowed = bare_woke.count + kIdleWakeupsPerMinute * kIdleWindow.count() / 60;
    check(woke.count <= allowed,
          "the idle agent's threads hardly wake (" + std::to_string(woke.count) + " context switches in " +
              std::to_string(kIdleWindow.count()) + " s over " + std::to_string(after.size()) +
              " threads; the bare tray process's " + std::to_string(bare_woke.count) + ", allowed " +
              std::to_string(allowed) + ")",
          woke.busy);
    std::printf("idle: %ld context switches in %lld s%s; bare tray: %ld%s\n", woke.count,
                static_cast<long long>(kIdleWindow.count()), woke.busy.c_str(), bare_woke.count,
                bare_woke.busy.c_str());
    stop_child(bare);
    bare = -1;
  }
  if (opt.measure) {
    auto status = (kill(agent, SIGTERM), wait_exit(agent, 10s));
    check(exited_zero(status), "SIGTERM ends the agent with code 0", describe(status));
    if (status) agent = -1;
    return finish();
  }

  // The menu over D-Bus, as the desktop's tray host uses it.
  std::map<std::string, int> ids;
  std::string menu_path;
  if (item) {
    menu_path = item_property(desktop, *item, "Menu");
    check(wait_until([&] { return (ids = menu_ids(desktop, item->sender, menu_path)).size() >= 4; }, 10s),
          "the menu is on the bus", menu_path);
  }
  if (ids.count("Quét lại")) {
    const size_t reports = count_lines(requests, kReport);
    check(choose(desktop, item->sender, menu_path, ids["Quét lại"]), "chose \"scan\"");
    check(wait_until([&] { return count_lines(requests, kReport) > reports; }, 30s),
          "\"scan\" ran a pipeline: a further report arrived");
    check(wait_until([&] { return desktop.notifications().size() == notes_before + 2; }, 10s),
          "its critical scan notified as well");
  }
  if (ids.count("Mở Korvane")) {
    check(choose(desktop, item->sender, menu_path, ids["Mở Korvane"]), "chose \"open\"");
    std::optional<std::string> main;
    check(wait_until([&] { return (main = visible_window_named(agent, "Korvane", scratch)).has_value(); }, 60s),
          "\"open\" shows the main window");
    if (main)
      check(screenshot_not_blank(*main, opt.out / "agent-e2e-main.png", scratch), "the main window shows its page",
            (opt.out / "agent-e2e-main.png").string());
    auto after = memory_of(agent);
    std::printf("memory main window shown: rss=%ld kB anonymous=%ld kB graphics_libraries=%zu\n", after["Rss"],
                after["Anonymous"], graphics_libraries(agent).size());
    const auto loaded = mapped_files(agent, web_libraries);
    check(std::find(loaded.begin(), loaded.end(), "korvane-webview.so") != loaded.end() &&
              std::any_of(loaded.begin(), loaded.end(),
                          [](const std::string& f) { return f.rfind("libwebkit2gtk", 0) == 0; }),
          "\"open\" loaded the web views' module and WebKit", joined(loaded));
    // Hidden again, the agent goes on: a scan from the menu still reports.
    if (main) {
      check(request_close(*main), "asked the main window to close");
      check(wait_until([&] { return !visible_window_named(agent, "Korvane", scratch).has_value(); }, 10s),
            "closing hides the main window");
    }
    if (ids.count("Quét lại")) {
      const size_t reports = count_lines(requests, kReport);
      check(choose(desktop, item->sender, menu_path, ids["Quét lại"]), "chose \"scan\" with the window hidden");
      check(wait_until([&] { return count_lines(requests, kReport) > reports; }, 30s),
            "the agent keeps working once the window is hidden: a further report arrived");
    }
  }
  if (ids.count("Thoát (chỉ IT)")) {
    check(choose(desktop, item->sender, menu_path, ids["Thoát (chỉ IT)"]), "chose \"quit\"");
    auto status = wait_exit(agent, 10s);
    check(exited_zero(status), "\"quit\" ends the agent with code 0", describe(status));
    if (status) agent = -1;
  } else {
    check(false, "the menu has its items");
  }
  return finish();
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--agent")
      opt.agent = next();
    else if (a == "--loopback")
      opt.loopback = next();
    else if (a == "--bare-tray")
      opt.bare_tray = next();
    else if (a == "--icons")
      opt.icons = next();
    else if (a == "--out")
      opt.out = next();
    else if (a == "--measure")
      opt.measure = true;
  }
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::printf("skipped: needs an X display and a session bus (run inside scripts/session --x11)\n");
    return 77;
  }
  if (opt.agent.empty() || opt.loopback.empty() || opt.icons.empty() || opt.out.empty() ||
      (opt.bare_tray.empty() && !opt.measure)) {
    std::fprintf(stderr, "usage: %s --agent EXE --loopback EXE --bare-tray EXE --icons DIR --out DIR [--measure]\n",
                 argv[0]);
    return 2;
  }
  return run(opt);
}
