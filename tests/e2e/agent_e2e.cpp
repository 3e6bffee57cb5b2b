// End-to-end run of the real korvane-agent under the session's X display and D-Bus: a fixture
// home with three applications needing attention, the loopback backend program, and fake desktop
// services (status-notifier watcher and notification server) that see the tray item and every
// notification. Menu choices are made over D-Bus as the desktop's tray host would.
//
//   agent_e2e --agent EXE --loopback EXE --icons DIR --out DIR [--measure]
//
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

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int failures = 0;

bool check(bool ok, const std::string& what, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
  return ok;
}

// Polls `done` until it holds or `limit` passes.
bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(25ms);
  }
  return true;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// -- child processes ------------------------------------------------------------------------

// Started with stdout and stderr into `log`; the caller ends it by its pid.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit status once the child has ended within `limit`; nullopt while it still runs.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> status;
  wait_until(limit, [&] {
    int s = 0;
    if (waitpid(pid, &s, WNOHANG) == pid) status = s;
    return status.has_value();
  });
  return status;
}

bool exited_zero(const std::optional<int>& status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

std::string describe(const std::optional<int>& status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
  return "status " + std::to_string(*status);
}

// Ends a child we started and reaps it: SIGTERM, then SIGKILL when it does not go.
void stop_child(pid_t pid) {
  if (pid <= 0) return;
  if (kill(pid, SIGTERM) != 0) return;
  if (!wait_exit(pid, 10s)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// A short command's output, or nullopt when it fails or overruns.
std::optional<std::string> output_of(const std::vector<std::string>& argv, const fs::path& scratch) {
  const fs::path out = scratch / "cmd.out";
  fs::remove(out);
  pid_t pid = spawn(argv, out);
  if (pid < 0) return std::nullopt;
  auto status = wait_exit(pid, 20s);
  if (!status) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  if (!exited_zero(status)) return std::nullopt;
  return read_text(out);
}

std::vector<pid_t> children_named(pid_t parent, const std::string& prefix) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = read_text(entry.path() / "stat");
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = '?';
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && line.compare(open + 1, prefix.size(), prefix) == 0) out.push_back(pid_t(std::stol(name)));
  }
  return out;
}

// kB figures of /proc/PID/smaps_rollup.
std::map<std::string, long> memory_of(pid_t pid) {
  std::map<std::string, long> out;
  std::istringstream in(read_text(fs::path("/proc") / std::to_string(pid) / "smaps_rollup"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    long value = 0;
    if (ls >> key >> value && key.back() == ':') out[key.substr(0, key.size() - 1)] = value;
  }
  return out;
}

// Graphics libraries mapped into the process.
std::vector<std::string> graphics_libraries(pid_t pid) {
  std::vector<std::string> found;
  std::istringstream in(read_text(fs::path("/proc") / std::to_string(pid) / "maps"));
  std::string line;
  while (std::getline(in, line)) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string file = fs::path(line.substr(slash)).filename();
    for (const char* lib : {"libLLVM", "swrast_dri", "libGLX_mesa", "libgallium", "libEGL_mesa", "libGLX.so",
                            "libEGL.so", "libGL.so", "libepoxy"}) {
      if (file.rfind(lib, 0) == 0 && std::find(found.begin(), found.end(), file) == found.end()) found.push_back(file);
    }
  }
  return found;
}

// -- X windows ------------------------------------------------------------------------------

std::vector<std::string> visible_windows_of(pid_t pid, const fs::path& scratch) {
  std::vector<std::string> out;
  auto ids = output_of({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, scratch);
  if (!ids) return out;
  std::istringstream in(*ids);
  for (std::string id; in >> id;) out.push_back(id);
  return out;
}

std::string window_name(const std::string& id, const fs::path& scratch) {
  auto name = output_of({"xdotool", "getwindowname", id}, scratch);
  if (!name) return {};
  while (!name->empty() && name->back() == '\n') name->pop_back();
  return *name;
}

std::optional<std::string> visible_window_named(pid_t pid, const std::string& title, const fs::path& scratch) {
  for (const auto& id : visible_windows_of(pid, scratch))
    if (window_name(id, scratch) == title) return id;
  return std::nullopt;
}

// Waits until a screenshot of the window shows more than a flat colour (the page has painted).
bool screenshot_not_blank(const std::string& window, const fs::path& file, const fs::path& scratch) {
  return wait_until(20s, [&] {
    if (!output_of({"import", "-window", window, file.string()}, scratch)) return false;
    auto colours = output_of({"identify", "-format", "%k", file.string()}, scratch);
    return colours && std::atol(colours->c_str()) >= 16;
  });
}

// -- images ---------------------------------------------------------------------------------

struct Rgba {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  bool operator==(const Rgba&) const = default;
};

std::optional<Rgba> decode(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Rgba out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// -- the tray item over D-Bus ---------------------------------------------------------------

std::string item_property(korvane::testing::FakeDesktopServices& desktop, const korvane::testing::SeenItem& item,
                          const char* name) {
  const std::string path = item.service.empty() || item.service[0] != '/' ? "/StatusNotifierItem" : item.service;
  std::string error;
  GVariant* reply = desktop.call(item.sender, path, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)", error);
  if (!reply) return {};
  GVariant* v = nullptr;
  g_variant_get(reply, "(v)", &v);
  std::string out =
      g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
          ? g_variant_get_string(v, nullptr)
          : "";
  g_variant_unref(v);
  g_variant_unref(reply);
  return out;
}

void collect_menu_ids(GVariant* layout, std::map<std::string, int>& ids) {
  int id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  const char* text = nullptr;
  if (g_variant_lookup(props, "label", "&s", &text)) ids[text] = id;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    collect_menu_ids(child, ids);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

std::map<std::string, int> menu_ids(korvane::testing::FakeDesktopServices& desktop, const std::string& sender,
                                    const std::string& menu_path) {
  std::map<std::string, int> ids;
  std::string error;
  GVariant* layout =
      desktop.call(sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))", error);
  if (!layout) return ids;
  GVariant* root = g_variant_get_child_value(layout, 1);
  collect_menu_ids(root, ids);
  g_variant_unref(root);
  g_variant_unref(layout);
  return ids;
}

bool choose(korvane::testing::FakeDesktopServices& desktop, const std::string& sender, const std::string& menu_path,
            int id) {
  std::string error;
  GVariant* reply = desktop.call(sender, menu_path, "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()", error);
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

// -- the fixture ----------------------------------------------------------------------------

struct Options {
  fs::path agent, loopback, icons, out;
  bool measure = false;
};

std::string info_plist(const std::string& name, const std::string& id) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleName</key>\n\t<string>" +
         name + "</string>\n\t<key>CFBundleIdentifier</key>\n\t<string>" + id +
         "</string>\n\t<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>\n</dict>\n</plist>\n";
}

size_t count_lines(const fs::path& log, const std::string& prefix) {
  std::istringstream in(read_text(log));
  size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}

constexpr char kEnrol[] = "/api/v1/agents/enrol";
constexpr char kHeartbeat[] = "/api/v1/agents/heartbeat";
constexpr char kReport[] = "/api/v1/agents/report";
constexpr char kConsentTitle[] = "Thông báo Quản lý Phần mềm";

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

  const fs::path port_file = root / "loopback.port", requests = root / "requests.log";
  write_text(requests, "");
  pid_t loopback = spawn({opt.loopback.string(), port_file.string(), requests.string()}, root / "loopback.out");
  if (!check(loopback > 0 && wait_until(10s, [&] { return fs::exists(port_file); }), "loopback backend listening")) {
    stop_child(loopback);
    return 1;
  }
  std::string port = read_text(port_file);
  while (!port.empty() && port.back() == '\n') port.pop_back();
  setenv("KORVANE_BACKEND", ("http://127.0.0.1:" + port).c_str(), 1);

  pid_t agent = -1;
  auto finish = [&] {
    // WebKit says so when it finds GL unusable in our process, and then renders without
    // acceleration.
    check(read_text(root / "agent.out").find("Disabled hardware acceleration") == std::string::npos,
          "WebKit kept its hardware acceleration");
    if (agent > 0) stop_child(agent);
    stop_child(loopback);
    std::printf("agent log:\n%s\n", read_text(root / "agent.out").c_str());
    fs::remove_all(root);
    return failures == 0 ? 0 : 1;
  };

  if (!opt.measure) {
    // First start: the consent window, and not one request.
    agent = spawn({opt.agent.string()}, root / "agent.out");
    std::optional<std::string> consent;
    // Generous: on a machine busy with other tests the first start can take a while.
    if (!check(wait_until(60s,
                          [&] { return (consent = visible_window_named(agent, kConsentTitle, scratch)).has_value(); }),
               "first start opens the consent window")) {
      for (const auto& id : visible_windows_of(agent, scratch))
        std::printf("  visible window %s: \"%s\"\n", id.c_str(), window_name(id, scratch).c_str());
      std::printf("  agent state: %s\n", read_text(fs::path("/proc") / std::to_string(agent) / "stat").c_str());
    }
    if (consent)
      check(screenshot_not_blank(*consent, opt.out / "agent-e2e-consent.png", scratch),
            "the consent window shows its page", (opt.out / "agent-e2e-consent.png").string());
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
  const auto items_before = desktop.items().size();
  const auto notes_before = desktop.notifications().size();
  agent = spawn({opt.agent.string()}, root / "agent.out");
  check(wait_until(30s,
                   [&] {
                     return count_lines(requests, kEnrol) >= 1 && count_lines(requests, kHeartbeat) >= 1 &&
                            count_lines(requests, kReport) >= 1;
                   }),
        "enrolment, the first heartbeat and the first report reach the backend", read_text(requests));
  check(count_lines(requests, std::string(kHeartbeat) + " signed") == count_lines(requests, kHeartbeat) &&
            count_lines(requests, std::string(kReport) + " signed") == count_lines(requests, kReport),
        "heartbeat and report are signed with the issued secret", read_text(requests));
  check(wait_until(10s, [&] { return desktop.notifications().size() > notes_before; }),
        "the critical scan raised a notification");
  auto notes = desktop.notifications();
  check(notes.size() == notes_before + 1, "exactly one notification", std::to_string(notes.size() - notes_before));
  if (!notes.empty())
    check(notes.back().summary == "Korvane" && notes.back().body == "Có phần mềm cần xử lý — mở agent để xem.",
          "the notification's title and body", notes.back().summary + " / " + notes.back().body);

  check(visible_windows_of(agent, scratch).empty(), "no window with valid consent");
  check(children_named(agent, "WebKit").empty(), "no WebKit process without a window");

  check(wait_until(10s, [&] { return desktop.items().size() > items_before; }), "the tray item registered");
  std::optional<korvane::testing::SeenItem> item;
  if (desktop.items().size() > items_before) item = desktop.items().back();
  const auto critical = decode(opt.icons / "tray-critical.png");
  std::string icon;
  if (item) {
    check(wait_until(10s,
                     [&] {
                       icon = item_property(desktop, *item, "IconName");
                       auto shown = icon.empty() ? std::nullopt : decode(icon);
                       return shown && critical && *shown == *critical;
                     }),
          "the tray item shows the critical image", icon);
  }

  // The GL driver stays out until a window needs it.
  std::string drivers;
  for (const auto& l : graphics_libraries(agent))
    if (l.rfind("libGLX_mesa", 0) == 0 || l.rfind("libEGL_mesa", 0) == 0 || l.rfind("libLLVM", 0) == 0 ||
        l.rfind("libgallium", 0) == 0 || l.find("_dri.so") != std::string::npos)
      drivers += " " + l;
  check(drivers.empty(), "no GL driver loaded without a window", drivers);

  // Memory of the windowless agent, once the first scan and report are done.
  auto mem = memory_of(agent);
  std::string libs;
  for (const auto& l : graphics_libraries(agent)) libs += (libs.empty() ? "" : ",") + l;
  std::printf("memory windowless: rss=%ld kB anonymous=%ld kB pss=%ld kB webkit_processes=%zu graphics_libraries=%s\n",
              mem["Rss"], mem["Anonymous"], mem["Pss"], children_named(agent, "WebKit").size(),
              libs.empty() ? "none" : libs.c_str());
  std::fflush(stdout);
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
    check(wait_until(10s, [&] { return (ids = menu_ids(desktop, item->sender, menu_path)).size() >= 4; }),
          "the menu is on the bus", menu_path);
  }
  if (ids.count("Quét lại")) {
    const size_t reports = count_lines(requests, kReport);
    check(choose(desktop, item->sender, menu_path, ids["Quét lại"]), "chose \"scan\"");
    check(wait_until(30s, [&] { return count_lines(requests, kReport) > reports; }),
          "\"scan\" ran a pipeline: a further report arrived");
    check(wait_until(10s, [&] { return desktop.notifications().size() == notes_before + 2; }),
          "its critical scan notified as well");
  }
  if (ids.count("Mở Korvane")) {
    check(choose(desktop, item->sender, menu_path, ids["Mở Korvane"]), "chose \"open\"");
    std::optional<std::string> main;
    check(wait_until(60s, [&] { return (main = visible_window_named(agent, "Korvane", scratch)).has_value(); }),
          "\"open\" shows the main window");
    if (main)
      check(screenshot_not_blank(*main, opt.out / "agent-e2e-main.png", scratch), "the main window shows its page",
            (opt.out / "agent-e2e-main.png").string());
    auto after = memory_of(agent);
    std::printf("memory main window shown: rss=%ld kB anonymous=%ld kB graphics_libraries=%zu\n", after["Rss"],
                after["Anonymous"], graphics_libraries(agent).size());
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
  if (opt.agent.empty() || opt.loopback.empty() || opt.icons.empty() || opt.out.empty()) {
    std::fprintf(stderr, "usage: %s --agent EXE --loopback EXE --icons DIR --out DIR [--measure]\n", argv[0]);
    return 2;
  }
  return run(opt);
}
