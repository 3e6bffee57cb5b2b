// End-to-end run of the Linux desktop backend: a real window with a real web view under the
// session's X display, a tray icon and notifications seen by fake desktop services on the session
// bus, menu choices made over D-Bus with gdbus, and a screenshot of the screen.
//
// Exit codes: 0 all checks passed, 1 a check failed, 77 no display or session bus (skipped).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/commands.hpp"
#include "config/shared.hpp"
#include "config/state.hpp"
#include "fake_bus.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support/wait.hpp"
#include "test_pages.hpp"
#include "testing/headless_backend.hpp"

// The process environment is handed to every spawned child, so tools such as xdotool and gdbus see
// the same display and session bus as this test.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using korvane::shell::Backend;
using korvane::shell::BackendEvents;
using korvane::shell::InvokeAnswer;
using korvane::shell::InvokeRequest;
using korvane::shell::MenuEvent;
using korvane::shell::PageEvent;
using korvane::shell::TrayIconEvent;
using korvane::testing::wait_until;
namespace fs = std::filesystem;

// Counted from the main thread's callbacks as well as from the driver's.
std::atomic<int> failures{0};

// Prints one line per check and flushes at once. Lines printed before an _Exit in on_main are
// therefore not lost. The failure counter is atomic because both the main thread and the driver
// call this.
void check(bool ok, const std::string& what, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

// -- child processes, with bounded waits ----------------------------------------------------

struct ChildResult {
  // Stays false when the child could not start or was killed at the deadline; status then stays
  // -1.
  bool finished = false;
  int status = -1;
  // Standard output and standard error of the child, interleaved in the order they arrived.
  std::string output;
};

// Spawns argv[0] through PATH with both output streams on one pipe. It reads until end of file and
// only then polls waitpid. If the deadline passes first, the child is killed with SIGKILL and
// reaped.
ChildResult run_child(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ChildResult r;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child. The dup2 actions copy the write end onto
  // descriptors 1 and 2 without that flag, so the child still writes there.
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed, or the read end would never see end of
  // file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    r.output = "cannot start " + argv[0];
    return r;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  bool eof = false;
  while (true) {
    int status = 0;
    // Reaping waits for end of file. Until then the pipe is drained, so a child with much output
    // never blocks on a full pipe.
    if (eof) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        r.finished = true;
        r.status = status;
        break;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      // The blocking waitpid after SIGKILL reaps the child so no zombie stays. finished is left
      // false.
      waitpid(pid, &status, 0);
      break;
    }
    if (!eof) {
      pollfd p{fds[0], POLLIN, 0};
      // Each poll waits at most 100 ms so the deadline is checked again soon. For example, with
      // 2500 ms left the wait is 100 ms; with 40 ms left it is 40 ms.
      if (poll(&p, 1, int(std::min<long>(left.count(), 100))) > 0) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        // A read of zero is end of file; a read error is treated as end of file too.
        if (n > 0)
          r.output.append(buf, size_t(n));
        else
          eof = true;
      }
    } else {
      // After end of file the child may still be running, so WNOHANG is retried every 10 ms until
      // the deadline.
      std::this_thread::sleep_for(10ms);
    }
  }
  close(fds[0]);
  return r;
}

// Only a normal exit with status 0 counts. A child that was killed, signalled or never started
// fails.
bool exited_ok(const ChildResult& r) {
  return r.finished && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

// -- processes and memory -------------------------------------------------------------------

struct ProcInfo {
  pid_t pid;
  std::string name;
  char state;
};

// Scans the numeric entries of /proc and parses each stat line for state and parent pid. It
// returns the direct children of parent only, not deeper descendants.
std::vector<ProcInfo> children_of(pid_t parent) {
  std::vector<ProcInfo> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Skips non-numeric entries such as self.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name sits between the first '(' and the last ')'. It may itself hold spaces or
    // parentheses, so the closing one is searched from the end.
    auto open = line.find('('), close = line.rfind(')');
    // At least a state, a space and a parent pid must follow the ') ' separator.
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = '?';
    pid_t ppid = 0;
    rest >> state >> ppid;
    // For example, "812 (some name) S 700 …" with parent 700 gives pid 812, name "some name" and
    // state 'S'. A process that vanished mid-scan has no readable line and is skipped above.
    if (ppid == parent) out.push_back({pid_t(std::stol(name)), line.substr(open + 1, close - open - 1), state});
  }
  return out;
}

std::vector<ProcInfo> webkit_children() {
  std::vector<ProcInfo> out;
  for (const auto& p : children_of(getpid())) {
    // Matches names beginning with "WebKit"; a WebKit process that is not a direct child of this
    // process is not seen.
    if (p.name.rfind("WebKit", 0) == 0) out.push_back(p);
  }
  return out;
}

// Resident and proportional set size in kB, from smaps_rollup.
std::pair<long, long> memory_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string key;
  // The sizes stay -1 when the file cannot be read or lacks those lines, for example when the
  // process is gone.
  long value = 0, rss = -1, pss = -1;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    // Each line looks like "Rss:   1234 kB". Lines with other keys are parsed too and then
    // ignored.
    ls >> key >> value >> unit;
    if (key == "Rss:") rss = value;
    if (key == "Pss:") pss = value;
  }
  return {rss, pss};
}

void print_memory(const std::string& phase) {
  auto self = memory_of(getpid());
  // One line per phase: this process first, then one entry for each WebKit child.
  std::printf("memory %s: ui rss=%ld kB pss=%ld kB", phase.c_str(), self.first, self.second);
  for (const auto& p : webkit_children()) {
    auto m = memory_of(p.pid);
    std::printf("; %s rss=%ld kB pss=%ld kB", p.name.c_str(), m.first, m.second);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// -- the framework's side, as the test plays it ---------------------------------------------

struct Report {
  bool ok = false;
  std::string detail;
};

// Each named report came and passed, and the page's script raised nothing. Under the lock that
// guards `reports`.
void check_reports(const std::map<std::string, Report>& reports, const std::string& page,
                   std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto it = reports.find(name);
    // A name never reported fails with "no report"; a reported one fails when its ok flag is
    // false.
    check(it != reports.end() && it->second.ok, page + ": " + name,
          it == reports.end() ? "no report" : it->second.detail);
  }
  // Any script-error report fails the page, whichever names were asked for.
  if (auto it = reports.find("script-error"); it != reports.end()) check(false, "page script", it->second.detail);
}

// What a page tells through its "report" command, from any thread.
class PageReports {
 public:
  void record(const nlohmann::json& args) {
    std::lock_guard lock(mu_);
    // A later report with the same name replaces the earlier one. Missing fields give an empty
    // name, ok false and an empty detail.
    reports_[args.value("name", "")] = Report{args.value("ok", false), args.value("detail", "")};
    cv_.notify_all();
  }
  // Until the page reported `name` or a script error, bounded.
  bool wait(const std::string& name, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // A script error also ends the wait early, so a broken page does not cost the full timeout.
    // The caller's later check then reports the failure.
    return cv_.wait_for(lock, timeout, [&] { return reports_.count(name) || reports_.count("script-error"); });
  }
  void check_passed(const std::string& page, std::initializer_list<const char*> names) {
    std::lock_guard lock(mu_);
    check_reports(reports_, page, names);
  }
  // One report, checked under its own label.
  void check_one(const char* name, const std::string& what) {
    std::lock_guard lock(mu_);
    auto it = reports_.find(name);
    // Unlike check_reports, a missing report gives an empty detail here.
    check(it != reports_.end() && it->second.ok, what, it == reports_.end() ? "" : it->second.detail);
  }

 private:
  // Guards reports_. The condition variable is notified on every record.
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Report> reports_;
};

// The fixed 480 x 600 window both framework scenarios open their page in.
korvane::shell::WindowConfig scenario_window(const std::string& page) {
  korvane::shell::WindowConfig w;
  w.label = "main";
  w.page = page;
  w.title = "Korvane";
  w.inner_size = {480, 600};
  w.resizable = false;
  w.centred = true;
  return w;
}

// Receives the backend's events on the main thread and records them under mu, answering the page's
// test commands as the framework would. The driver thread reads what was recorded through wait_for
// or by taking mu itself.
class TestHost : public BackendEvents {
 public:
  // Set before the backend starts and used from callbacks, so the backend must outlive every
  // callback.
  Backend* backend = nullptr;
  // What the framework keeps: the native objects by label or id. Main thread only.
  std::map<std::string, std::unique_ptr<korvane::shell::NativeWindow>> windows;
  std::unique_ptr<korvane::shell::NativeTray> tray;

  // Must run on the main thread, which is why the scenario calls it through on_main. Building a
  // label already in the map replaces the earlier handle.
  korvane::util::Status build(const korvane::shell::WindowConfig& config) {
    auto made = backend->create_window(config);
    if (!made) return korvane::util::fail(made.error());
    windows[config.label] = std::move(*made);
    return {};
  }
  // at() throws for a label not in the map.
  korvane::shell::NativeWindow& window(const std::string& label) { return *windows.at(label); }
  void answer(const std::string& label, uint64_t id, const korvane::shell::InvokeAnswer& answer) {
    // An answer for a window no longer in the map is dropped.
    if (auto it = windows.find(label); it != windows.end()) it->second->deliver_answer(id, answer);
  }

  void on_ready() override {
    set([&] { ready = true; });
  }
  bool on_close_requested(const std::string& label) override {
    set([&] { close_requests.push_back(label); });
    // Like the product's main window: hidden, not closed.
    auto hidden = window(label).hide();
    // The window is hidden before false is returned, so the close request never destroys it.
    check(hidden.has_value(), "the window asked to close is hidden", hidden ? "" : hidden.error().chain());
    return false;
  }
  void on_window_destroyed(const std::string& label) override {
    // The handle is dropped on the main thread as the window goes, so the same label can be built
    // again.
    windows.erase(label);
    set([&] { destroyed.push_back(label); });
  }
  void on_reopen(bool) override {}
  void on_exit_requested() override {}
  void on_tray_event(const TrayIconEvent&) override {}
  void on_menu_event(const MenuEvent& event) override {
    // Compared with the id captured when the host was constructed, on the thread that later runs
    // the loop.
    bool main_thread = std::this_thread::get_id() == main_id;
    set([&] { menu_events.push_back({event.tray_id + "/" + event.item_id, main_thread}); });
  }
  void on_invoke(InvokeRequest request) override {
    // The body is assumed to be JSON; std::get throws for any other alternative.
    const auto& args = std::get<nlohmann::json>(request.body);
    std::string label = request.window_label;
    uint64_t id = request.call_id;
    set([&] {
      commands.push_back(request.command);
      origins.push_back(request.origin);
    });
    if (request.command == "test:report") {
      std::string name = args.value("name", "");
      set([&] { reports[name] = Report{args.value("ok", false), args.value("detail", "")}; });
      answer(label, id, {true, nullptr});
    } else if (request.command == "test:loaded") {
      set([&] { loaded_at = std::chrono::steady_clock::now(); });
      answer(label, id, {true, nullptr});
    } else if (request.command == "test:echo") {
      // Answered later from a worker thread, through post(), as task commands are.
      std::thread([this, label, id, args] {
        backend->post([this, label, id, args] { answer(label, id, {true, args}); });
      }).detach();
    } else if (request.command == "test:fail") {
      answer(label, id, {false, "nope"});
    } else if (request.command == "plugin:event|listen") {
      // A fixed listener id. The page sees it as the id of the event delivered right after the
      // answer, with the payload "help".
      uint64_t listener = 41;
      answer(label, id, {true, listener});
      // The handler number comes from the page's own listen arguments; a missing one becomes 0.
      PageEvent ev{args.value("event", ""), listener, args.value("handler", uint64_t{0}), "help"};
      auto delivered = window(label).deliver_event(ev);
      check(delivered.has_value(), "the listener's first event is delivered",
            delivered ? "" : delivered.error().chain());
    } else {
      // Any other command is rejected with a text naming it.
      answer(label, id, {false, "unknown command " + request.command});
    }
  }

  template <typename F>
  void set(F f) {
    std::lock_guard lock(mu);
    f();
    cv.notify_all();
  }
  bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    // The predicate is evaluated under mu; the result is false when the timeout passes first.
    return cv.wait_for(lock, timeout, pred);
  }

  // Captured at construction; main constructs the host on the thread that later calls
  // backend->run().
  std::thread::id main_id = std::this_thread::get_id();
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::vector<std::string> close_requests, destroyed, commands, origins;
  std::vector<std::pair<std::string, bool>> menu_events;
  std::map<std::string, Report> reports;
  // Set by the page's test:loaded call; empty until the page has loaded.
  std::optional<std::chrono::steady_clock::time_point> loaded_at;
};

// Runs `fn` on the main thread through the backend and waits for it, bounded.
template <typename F>
auto on_main(Backend& backend, F fn) -> decltype(fn()) {
  // The move-only packaged_task is held by a shared_ptr so that the posted lambda can be copied.
  // An exception thrown by fn comes back out of get().
  auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
  auto result = task->get_future();
  backend.post([task] { (*task)(); });
  // If the main thread does not run the task within 10 s, the whole process ends with status 1
  // without unwinding. Returning instead would leave the task to run later against this frame.
  if (result.wait_for(10s) != std::future_status::ready) {
    std::fprintf(stderr, "main thread did not answer\n");
    std::_Exit(1);
  }
  return result.get();
}

// The first line the fake mail handler wrote to `log`, once it has written one; empty when it
// wrote none within `limit`.
std::string first_line_of(const fs::path& log, std::chrono::milliseconds limit) {
  std::string got;
  // The file is reopened on every poll. std::getline clears got before reading, so a log with no
  // line yet leaves it empty.
  wait_until(
      [&] {
        std::ifstream in(log);
        return std::getline(in, got) && !got.empty();
      },
      limit);
  return got;
}

GtkWindow* toplevel_with_role(const std::string& role) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    // When several windows share the role, the last one in the list wins; no match returns null.
    if (gtk_window_get_role(w) && role == gtk_window_get_role(w)) found = w;
  }
  // Only the list is freed; the windows in it are not released.
  g_list_free(all);
  return found;
}

// A 22 x 22 RGBA image with blue left at 0, green rising with the pixel index modulo 255, and rows
// alternating transparent and opaque. For example, pixel 23 is in row 1, so it is opaque with
// green 23.
korvane::shell::RgbaImage test_icon() {
  korvane::shell::RgbaImage img;
  img.width = img.height = 22;
  img.pixels.resize(22 * 22 * 4);
  for (size_t i = 0; i < 22 * 22; ++i) {
    img.pixels[i * 4 + 0] = 255;
    img.pixels[i * 4 + 1] = uint8_t(i % 255);
    img.pixels[i * 4 + 3] = (i / 22) % 2 ? 255 : 0;
  }
  return img;
}

// Finds the dbusmenu id of the item labelled `label` in a GetLayout reply.
int find_menu_id(GVariant* layout, const std::string& label) {
  int id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  int found = -1;
  const char* text = nullptr;
  if (g_variant_lookup(props, "label", "&s", &text) && label == text) found = id;
  // The loop stops at the first match found in any subtree.
  for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    found = find_menu_id(child, label);
    // Both the boxed variant and its content are references of their own and are released each
    // round.
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return found;
}

struct Options {
  // An empty path means no screenshot is taken.
  fs::path screenshot;
  bool measure = false;
  bool app = false;
  bool commands = false;
  // An empty path skips the link-click, open_url and mail-handler checks.
  fs::path catcher_log;
};

// Runs on the driver thread while the main thread runs the loop. Every native call goes through
// on_main, and results come back through the host's records. The final exit(3) is what ends run().
void scenario(Backend& backend, TestHost& host, korvane::testing::FakeDesktopServices& desktop, const Options& opt,
              const std::vector<std::string>& beacons, std::mutex& beacon_mu) {
  // When set, the variable is read as nanoseconds since the epoch and compared with the system
  // clock once the page has loaded.
  auto exec_ns = std::getenv("KORVANE_E2E_EXEC_NS");
  check(host.wait_for([&] { return host.ready; }, 10s), "the loop reports ready");

  // A tray icon first, with no window: nothing of WebKit may run yet.
  korvane::shell::TrayConfig tray;
  tray.id = "main";
  tray.icon = test_icon();
  tray.tooltip = "Korvane";
  tray.menu = {korvane::shell::MenuItem::item("open", "Mở Korvane"), korvane::shell::MenuItem::make_separator(),
               korvane::shell::MenuItem::item("quit", "Thoát")};
  // create_tray runs on the main thread, and the handle is kept by the host so it lives until main
  // releases it.
  auto made = on_main(backend, [&]() -> korvane::util::Status {
    auto native = backend.create_tray(tray);
    if (!native) return korvane::util::fail(native.error());
    host.tray = std::move(*native);
    return {};
  });
  check(made.has_value(), "tray icon created", made ? "" : made.error().chain());
  // Only a tray exists at this point, so any WebKit child would mean the web engine started
  // without a window.
  check(webkit_children().empty(), "no WebKit process while no window has been shown");
  if (opt.measure) print_memory("no window");

  korvane::shell::WindowConfig main_window;
  main_window.label = "main";
  main_window.page = "index.html";
  main_window.title = "Korvane — cửa sổ chính";
  main_window.inner_size = {480, 600};
  main_window.min_inner_size = korvane::shell::Size{440, 560};
  main_window.resizable = false;
  main_window.centred = true;
  auto built = on_main(backend, [&] { return host.build(main_window); });
  check(built.has_value(), "main window built", built ? "" : built.error().chain());

  // Loading is shown by the page's own test:loaded call, not by a load signal of the web view.
  bool loaded = host.wait_for([&] { return host.loaded_at.has_value(); }, 20s);
  check(loaded, "the page loaded from the application's origin");
  if (loaded && exec_ns) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // For example, an exec time of 1000000000 ns and a time now of 1250000000 ns print 250 ms.
    double ms = double(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - std::stoll(exec_ns)) / 1e6;
    std::printf("timing exec-to-load: %.0f ms\n", ms);
  }
  // Ends early on a script error, so a broken page shows up at once in check_reports.
  bool done = host.wait_for([&] { return host.reports.count("done") || host.reports.count("script-error"); }, 20s);
  check(done, "the page finished its checks");
  {
    std::lock_guard lock(host.mu);
    check_reports(host.reports, "page",
                  {"inline-blocked", "echo-resolves", "fail-rejects", "event-received", "local-storage",
                   "frame-has-no-bridge", "foreign-frame-refused", "navigation-refused"});
    // Of the frame commands, only the one carrying the same-origin parent's origin may arrive. Any
    // other command starting with test:from-frame counts as forged.
    bool forged = false, same_origin_parent = false;
    for (const auto& c : host.commands) {
      if (c == "test:from-frame-parent:app://localhost")
        same_origin_parent = true;
      else if (c.rfind("test:from-frame", 0) == 0)
        forged = true;
    }
    check(!forged, "a frame's forged call reached nobody");
    check(same_origin_parent, "a frame of our own origin reaches the bridge only through its parent's page");
    bool all_local = true;
    for (const auto& o : host.origins) all_local = all_local && o == "app://localhost";
    check(all_local, "every dispatched call came from app://localhost");
  }
  check(!webkit_children().empty(), "a WebKit process runs once a window is shown");

  auto state = on_main(backend, [&] { return host.window("main").state(); });
  check(state && state->title == main_window.title, "window title is the UTF-8 text", state ? state->title : "");
  check(state && state->inner_size == korvane::shell::Size{480, 600}, "inner size 480 x 600",
        state ? fmt::format("{} x {}", state->inner_size.width, state->inner_size.height) : "");
  check(state && !state->resizable && state->visible, "not resizable, visible");

  if (opt.measure) {
    std::this_thread::sleep_for(1s);
    print_memory("one window");
  }

  // Links clicked as a person would: one asking for a new browsing context, and a mail link in
  // the page itself. Each address goes to the desktop's handler and the page stays.
  if (!opt.catcher_log.empty() && !opt.measure) {
    // The screen position of the window's native surface, or 0,0 when it is not realized yet.
    auto origin = on_main(backend, [] {
      int x = 0, y = 0;
      GtkWindow* w = toplevel_with_role("main");
      if (w && gtk_widget_get_window(GTK_WIDGET(w)))
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w)), &x, &y);
      return std::make_pair(x, y);
    });
    // The page reported each link's rectangle as rect-<id>, and each click must make the mail
    // handler log exactly the expected address.
    for (const auto& [id, expected] : {std::pair<std::string, std::string>{"ext", "mailto:new-context@example.org"},
                                       {"mail", "mailto:same-frame@example.org?subject=Hi&body=B"}}) {
      std::string rect;
      {
        std::lock_guard lock(host.mu);
        if (auto it = host.reports.find("rect-" + id); it != host.reports.end()) rect = it->second.detail;
      }
      int lx = 0, ly = 0, lw = 0, lh = 0;
      // The rectangle text is x,y,w,h. For example, "10,20,100,30" with the window at 300,200
      // gives a click at 360,235, the link's centre.
      bool have_rect = std::sscanf(rect.c_str(), "%d,%d,%d,%d", &lx, &ly, &lw, &lh) == 4 && lw > 0 && lh > 0;
      check(have_rect, "the page reported where link " + id + " is", rect);
      if (!have_rect) continue;
      auto click = run_child({"xdotool", "mousemove", std::to_string(origin.first + lx + lw / 2),
                              std::to_string(origin.second + ly + lh / 2), "click", "1"},
                             10s);
      check(exited_ok(click), "xdotool clicked link " + id, click.output);
      const std::string got = first_line_of(opt.catcher_log, 5s);
      check(got == expected, "link " + id + " goes to the desktop's handler", got);
      // The log is removed so the next link's first line cannot be this one's.
      fs::remove(opt.catcher_log);
    }
    auto still = on_main(backend, [&] { return host.window("main").state(); });
    check(still && still->visible, "the window stays where it was");
  }

  // A page at our address but with an opaque origin: refused before dispatch.
  korvane::shell::WindowConfig other;
  other.label = "sandboxed";
  other.page = "sandboxed.html";
  other.title = "Sandboxed";
  other.inner_size = {300, 200};
  other.resizable = false;
  // Not closable, so a close request on it is refused by the backend itself.
  other.closable = false;
  auto other_built = on_main(backend, [&] { return host.build(other); });
  check(other_built.has_value(), "second window built");
  std::string beacon_seen = "none";
  // beacons is filled by the asset callback in main when the sandboxed page requests a /beacon/
  // path.
  wait_until(
      [&] {
        std::lock_guard lock(beacon_mu);
        if (!beacons.empty()) beacon_seen = beacons.front();
        return !beacons.empty();
      },
      5s);
  // The beacon must start with "rejected:" and contain "not allowed"; "none" means no beacon came
  // within 5 s.
  check(beacon_seen.rfind("rejected:", 0) == 0 && beacon_seen.find("not allowed") != std::string::npos,
        "a page of an opaque origin is refused", beacon_seen);
  {
    std::lock_guard lock(host.mu);
    bool reached = false;
    for (const auto& c : host.commands) reached = reached || c == "test:from-sandboxed";
    check(!reached, "the refused call never reached the dispatcher");
  }

  // Close requests: the closable window asks the framework (which hides it); the other one is
  // refused by the backend and the framework never hears of it.
  on_main(backend, [&] {
    // Both closes are requested in one main-thread task, the not closable window first.
    gtk_window_close(toplevel_with_role("sandboxed"));
    gtk_window_close(toplevel_with_role("main"));
    return 0;
  });
  // The result is not checked here; the list compared below reports what came.
  host.wait_for([&] { return !host.close_requests.empty(); }, 3s);
  {
    std::lock_guard lock(host.mu);
    check(host.close_requests == std::vector<std::string>{"main"}, "only the closable window asked to close",
          fmt::format("{}", fmt::join(host.close_requests, ",")));
    check(host.destroyed.empty(), "no window was destroyed by a close request");
  }
  auto after_close = on_main(backend, [&] { return host.window("main").state(); });
  check(after_close && !after_close->visible, "the main window is hidden, not gone");
  auto kept = on_main(backend, [&] { return host.window("sandboxed").state(); });
  check(kept && kept->visible, "the not closable window stays");
  check(static_cast<bool>(on_main(backend, [&] { return host.window("main").show(); })),
        "the main window is shown again");
  check(static_cast<bool>(on_main(backend, [&] { return host.window("main").focus(); })), "and focused");
  // Each poll asks the main thread whether the window is mapped and its native surface viewable.
  check(wait_until([&] {
          return on_main(backend, [] {
            GtkWindow* w = toplevel_with_role("main");
            GdkWindow* native = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
            return native != nullptr && gtk_widget_get_mapped(GTK_WIDGET(w)) && gdk_window_is_viewable(native);
          });
        }),
        "the main window is on the screen again");

  if (!opt.screenshot.empty()) {
    // The whole root window is captured, not just the test's window.
    auto shot = run_child({"import", "-window", "root", opt.screenshot.string()}, 15s);
    check(exited_ok(shot), "screenshot taken", shot.output);
    // Prints the image's standard deviation; a uniform image gives 0, and anything up to 0.05
    // counts as blank.
    auto stats = run_child({"convert", opt.screenshot.string(), "-format", "%[fx:standard_deviation]", "info:"}, 15s);
    double deviation = exited_ok(stats) ? std::atof(stats.output.c_str()) : 0;
    check(deviation > 0.05, "the screenshot is not blank", stats.output);
  }

  // Tray: the item registered with the watcher; a menu choice made over D-Bus arrives.
  check(wait_until([&] { return !desktop.items().empty(); }, 10s),
        "the tray item registered with the status-notifier watcher");
  if (!desktop.items().empty()) {
    auto item = desktop.items().front();
    // When the registered service is not an object path, the item is looked for at
    // /StatusNotifierItem of the sender.
    std::string path = item.service.empty() || item.service[0] != '/' ? "/StatusNotifierItem" : item.service;
    std::string error;
    // A string property of the item; empty when it cannot be read.
    auto item_text = [&](const char* property) {
      std::string text;
      GVariant* reply = desktop.call(item.sender, path, "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), "(v)", error);
      if (reply) {
        GVariant* v = nullptr;
        g_variant_get(reply, "(v)", &v);
        text = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
        g_variant_unref(reply);
      }
      return text;
    };
    const std::string menu_path = item_text("Menu");
    const std::string icon_name = item_text("IconName");
    check(!icon_name.empty() && fs::exists(icon_name) && fs::path(icon_name).extension() == ".png",
          "the item's icon is a PNG file we wrote", icon_name);
    const std::string title = item_text("Title");
    check(title == "Korvane", "the tooltip text is the item's title", title);

    // A new image gets a new file; the old one goes.
    auto icon2 = test_icon();
    // One changed byte is enough for the backend to see a new image.
    icon2.pixels[0] = 7;
    auto set = on_main(backend, [&] { return host.tray->set_icon(icon2, false); });
    check(set.has_value(), "tray image replaced");
    std::string icon_after;
    wait_until(
        [&] {
          icon_after = item_text("IconName");
          // Polls until the IconName property differs from the first file name, for up to 2 s.
          return icon_after != icon_name;
        },
        2s);
    check(icon_after != icon_name && fs::exists(icon_after) && !fs::exists(icon_name),
          "a new image is a new file and the old file is gone", icon_name + " -> " + icon_after);

    int id = -1;
    if (!menu_path.empty()) {
      // GetLayout from the root id 0 with depth -1, so the whole tree comes back, and with no
      // property filter. The reply is a revision and the layout.
      GVariant* layout =
          desktop.call(item.sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))", error);
      if (layout) {
        // Child 1 of the reply is the layout; child 0 is the revision.
        GVariant* root = g_variant_get_child_value(layout, 1);
        id = find_menu_id(root, "Mở Korvane");
        g_variant_unref(root);
        g_variant_unref(layout);
      }
    }
    check(id > 0, "the menu item is on the bus", error);
    if (id > 0) {
      // The click is sent from a separate process, as a tray host would send it: item id,
      // "clicked", an int32 0 data value and timestamp 0.
      auto chosen =
          run_child({"gdbus", "call", "--session", "--dest", item.sender, "--object-path", menu_path, "--method",
                     "com.canonical.dbusmenu.Event", std::to_string(id), "clicked", "<int32 0>", "0"},
                    10s);
      check(exited_ok(chosen), "gdbus chose the menu item", chosen.output);
      bool arrived = host.wait_for([&] { return !host.menu_events.empty(); }, 5s);
      std::lock_guard lock(host.mu);
      check(arrived && host.menu_events.front().first == "main/open", "the choice reached the menu handler",
            arrived ? host.menu_events.front().first : "nothing");
      // The flag was taken in on_menu_event, so this proves the backend moved the D-Bus call onto
      // the main thread.
      check(arrived && host.menu_events.front().second, "the menu handler ran on the main thread");
    }
  }

  // Notification reaches the session's notification server.
  auto shown = on_main(backend, [&] { return backend.notify({"Korvane", "Phát hiện vấn đề nghiêm trọng"}); });
  check(shown.has_value(), "notification shown", shown ? "" : shown.error().chain());
  bool seen = wait_until([&] { return !desktop.notifications().empty(); }, 5s);
  check(seen && desktop.notifications().front().summary == "Korvane" &&
            desktop.notifications().front().body == "Phát hiện vấn đề nghiêm trọng",
        "the notification server got title and body");

  // The opener hands a mail link to the registered handler and does not wait for it.
  if (!opt.catcher_log.empty()) {
    // Already percent-encoded; the handler must receive it unchanged.
    std::string url = "mailto:it@example.org?subject=Korvane%20h%E1%BB%97%20tr%E1%BB%A3";
    auto opened = on_main(backend, [&] { return backend.open_url(url); });
    check(opened.has_value(), "open_url returned", opened ? "" : opened.error().chain());
    std::string got = first_line_of(opt.catcher_log, 5s);
    check(got == url, "the mail handler received the address", got);
    std::string key_line;
    {
      std::ifstream in(opt.catcher_log);
      // The first line is read again only to reach the second, which the --catch mode wrote about
      // the enrolment key.
      std::getline(in, got);
      std::getline(in, key_line);
    }
    check(key_line == "no key", "the mail handler did not inherit the enrolment key", key_line);
    // A zombie among the direct children would mean the launched handler was never reaped.
    check(wait_until([] {
            for (const auto& p : children_of(getpid()))
              if (p.state == 'Z') return false;
            return true;
          }),
          "no child is left unreaped");
  }

  // A window the system destroys is reported, so its label is free for a new one.
  on_main(backend, [&] {
    // Destroyed behind the host's back, so only on_window_destroyed can remove its handle.
    gtk_widget_destroy(GTK_WIDGET(toplevel_with_role("sandboxed")));
    return 0;
  });
  {
    std::lock_guard lock(host.mu);
    // Checked right after the task returns, so the report must come during the destroy call
    // itself.
    check(host.destroyed == std::vector<std::string>{"sandboxed"}, "a window destroyed from outside is reported");
  }
  // Rebuilt hidden this time; the label must be free after the destroy.
  other.visible = false;
  auto rebuilt = on_main(backend, [&] { return host.build(other); });
  check(rebuilt.has_value(), "the label of a destroyed window builds again", rebuilt ? "" : rebuilt.error().chain());
  // Closed by its holder: gone without a report, and an answer for it is dropped.
  auto after = on_main(backend, [&] {
    auto& w = host.window("sandboxed");
    // After close, an answer for an unknown call must be dropped, and state() must fail because
    // the window is gone.
    auto closed = w.close();
    w.deliver_answer(999, {true, nullptr});
    auto state = w.state();
    // The handle is erased only after it has been used to show that it knows the window is gone.
    host.windows.erase("sandboxed");
    return std::make_pair(closed.has_value(), state.has_value());
  });
  check(after.first && !after.second, "close() destroys the window and its handle knows it is gone");
  {
    std::lock_guard lock(host.mu);
    // Still one entry, the window destroyed from outside; close() reports nothing.
    check(host.destroyed.size() == 1, "a window its holder closed is not reported back");
  }
  check(on_main(backend, [] { return toplevel_with_role("sandboxed") == nullptr; }), "no native window is left");

  if (opt.measure) {
    // In measure mode the main window is closed too, and memory is printed after a 2 s settle.
    check(static_cast<bool>(on_main(backend,
                                    [&] {
                                      auto closed = host.window("main").close();
                                      host.windows.erase("main");
                                      return closed;
                                    })),
          "the main window closed");
    std::this_thread::sleep_for(2s);
    print_memory("windows closed");
  }

  // exit() from a worker thread ends the loop with that code.
  backend.exit(3);
}

// The same backend under the framework: the program's own command, the framework's not-found
// answer, an event through the event facility sent from a worker thread, exit from a worker.
int app_scenario(const korvane::shell::AppContext& base, const fs::path& web_dir) {
  using namespace korvane::shell;
  PageReports reports;
  auto wait_report = [&](const std::string& name) { return reports.wait(name, 20s); };

  // A static all-zero 16 x 16 image, so the view given to the tray outlives the app.
  static const uint8_t pixels[16 * 16 * 4] = {};
  AppOptions o;
  o.config.bundle_id = base.identifier;
  o.config.data_dir = web_dir / "data";
  o.context = base;
  o.context.tray.id = "main";
  o.context.tray.icon = RgbaView{16, 16, pixels};
  o.context.tray.tooltip = "Korvane";
  // Lets the window main use event:listen, which the page needs for its listener.
  o.context.grants = {Grant{"event:listen", {"main"}, true}};
  korvane::shell::gtk::GtkBackendOptions gtk_options;
  gtk_options.web_module = KORVANE_WEB_MODULE_PATH;
  gtk_options.web_data_dir = web_dir;
  o.backend = korvane::shell::gtk::make_gtk_backend(gtk_options);
  // Returning false leaves the command to the framework, which answers not-found.
  o.invoke = [&](Invocation& inv) {
    const auto& args = std::get<nlohmann::json>(inv.body);
    if (inv.command == "greet") {
      inv.responder.resolve("Chào " + args.value("name", std::string()));
      return true;
    }
    if (inv.command == "report") {
      reports.record(args);
      inv.responder.resolve(nullptr);
      return true;
    }
    return false;
  };
  // Runs when the app is built: it opens the bridge page and replaces the tray menu with a single
  // quit item.
  o.setup = [](const App& app) -> korvane::util::Status {
    auto built = app.build_window(scenario_window("bridge.html"));
    if (!built) return korvane::util::fail(built.error());
    return app.tray_by_id("main")->set_menu({MenuItem::item("quit", "Thoát")});
  };
  auto app = App::build(with_test_defaults(std::move(o)));
  check(app.has_value(), "the framework builds on the desktop backend", app ? "" : app.error().chain());
  if (!app) return 1;
  // Every call from here runs on a worker thread; the framework must carry each one to the main
  // thread.
  std::thread driver([&] {
    check(wait_report("greet"), "the page reported");
    check(wait_report("listening"), "the page listens");
    reports.check_passed("framework page", {"greet", "not-found", "listening"});
    // A payload that is not valid UTF-8 arrives with a replacement character.
    auto bad = app->emit_to("main", "navigate", std::string("bad\xff"));
    check(bad.has_value(), "emit_to with invalid UTF-8", bad ? "" : bad.error().chain());
    check(wait_report("event-replaced"), "the invalid payload reached the page's listener");
    reports.check_one("event-replaced", "framework page: event with replaced bytes");
    // From a worker thread: carried to the main thread by the framework.
    auto sent = app->emit_to("main", "navigate", "help");
    check(sent.has_value(), "emit_to from a worker thread", sent ? "" : sent.error().chain());
    check(wait_report("event"), "the event reached the page's listener");
    reports.check_one("event", "framework page: event");
    auto state = app->get_window("main")->state();
    check(state && state->visible && state->inner_size == Size{480, 600}, "window state through the framework");

    // A window the system destroys leaves the framework's registry; its label builds again.
    WindowConfig spare;
    spare.label = "spare";
    spare.page = "bridge.html";
    spare.title = "Spare";
    spare.visible = false;
    check(app->build_window(spare).has_value(), "a second window built through the framework");
    // The lambda runs on the main thread, and its Status comes back to this thread.
    auto destroyed = app->on_main([]() -> korvane::util::Status {
      GtkWindow* w = toplevel_with_role("spare");
      if (!w) return korvane::util::fail("no native window with the role spare");
      gtk_widget_destroy(GTK_WIDGET(w));
      return {};
    });
    check(destroyed.has_value(), "the second window destroyed from outside",
          destroyed ? "" : destroyed.error().chain());
    check(!app->get_window("spare"), "the framework forgot the destroyed window");
    auto rebuilt = app->build_window(spare);
    check(rebuilt.has_value(), "the destroyed window's label builds again", rebuilt ? "" : rebuilt.error().chain());
    check(app->close_window("spare").has_value() && !app->get_window("spare"), "and closes");
    auto left = app->on_main([]() -> korvane::util::Status {
      if (toplevel_with_role("spare")) return korvane::util::fail("a native window spare is still there");
      return {};
    });
    check(left.has_value(), "no native window is left of it", left ? "" : left.error().chain());
    // exit from the worker ends run() on the main thread with code 0.
    app->exit(0);
  });
  int code = app->run();
  driver.join();
  check(code == 0, "the framework's run() returns the exit code", std::to_string(code));
  // Always returns 0; failures are counted in the global counter that main reports.
  return 0;
}

// The program's own dispatcher behind a real page: real JSON from the page's invoke reaches
// handle_invoke, inline and task commands answer, rejections arrive as the page's error text,
// and the mail link goes through the desktop's handler.
int commands_scenario(const korvane::shell::AppContext& base, const fs::path& web_dir, const Options& opt) {
  using namespace korvane::shell;
  PageReports reports;
  auto wait_report = [&](const std::string& name) { return reports.wait(name, 30s); };

  static const uint8_t pixels[16 * 16 * 4] = {};
  AppOptions o;
  o.config.bundle_id = base.identifier;
  o.config.data_dir = web_dir / "data";
  // Credentials stay in memory for this run.
  o.config.credentials = std::make_shared<korvane::platform::MemoryCredentialStore>();
  o.context = base;
  o.context.tray.id = "main";
  o.context.tray.icon = RgbaView{16, 16, pixels};
  korvane::shell::gtk::GtkBackendOptions gtk_options;
  gtk_options.web_module = KORVANE_WEB_MODULE_PATH;
  gtk_options.web_data_dir = web_dir;
  o.backend = korvane::shell::gtk::make_gtk_backend(gtk_options);
  // Only report is handled here; every other command goes to the program's own dispatcher.
  o.invoke = [&](Invocation& inv) {
    if (inv.command == "report") {
      reports.record(std::get<nlohmann::json>(inv.body));
      inv.responder.resolve(nullptr);
      return true;
    }
    return korvane::commands::handle_invoke(inv);
  };
  korvane::config::OrgConfig org;
  org.name = "Acme";
  org.itEmail = "it@acme.example";
  org.dpoEmail = "dpo@acme.example";
  org.consentVersion = "1";
  // The shared state is given to the app in setup and read by the driver afterwards, so both see
  // the same objects.
  auto shared = std::make_shared<korvane::config::Shared>(org, korvane::config::AgentState{});
  o.setup = [shared](const App& app) -> korvane::util::Status {
    app.manage(shared);
    auto built = app.build_window(scenario_window("commands.html"));
    if (!built) return korvane::util::fail(built.error());
    return {};
  };
  auto app = App::build(std::move(o));
  check(app.has_value(), "the framework builds with the command dispatcher", app ? "" : app.error().chain());
  if (!app) return 1;
  std::thread driver([&] {
    check(wait_report("done"), "the page ran its calls");
    reports.check_passed("commands page",
                         {"org", "org-key-order", "set-url", "set-url-refused", "mute-string-refused",
                          "mute-fraction-refused", "mute", "issue-task", "scan-gated", "not-found", "mail"});
    // The address the page set must be in the shared state and also saved to storage.
    check(shared->org->snapshot().backendUrl == std::optional<std::string>("https://agents.example.vn"),
          "the address set from the page is in the shared state");
    auto saved = korvane::config::load_org_config(app->storage());
    check(saved.backendUrl == std::optional<std::string>("https://agents.example.vn"), "and in org_config.json");
    check(shared->state->snapshot().notifications_muted_until.has_value(), "the mute is in the shared state");
    // Without consent the scan gate must refuse, so neither consent nor a last scan is stored.
    check(!korvane::config::load_consent(app->storage()), "no consent was written, so run_scan stored nothing");
    check(!shared->state->snapshot().last_scan, "no scan ran before consent");
    if (!opt.catcher_log.empty()) {
      const std::string expected =
          "mailto:it@acme.example?subject=Korvane%20%E2%80%94%20c%C3%A2u%20h%E1%BB%8Fi%20t%E1%BB%AB%20nh%C3%A2n%20"
          "vi%C3%AAn&body=Xin%20ch%C3%A0o";
      // The dispatcher's mail command starts the desktop handler, which is this binary in --catch
      // mode writing the log.
      const std::string got = first_line_of(opt.catcher_log, 10s);
      check(got == expected, "the mail handler received the contact link", got);
    }
    app->exit(0);
  });
  int code = app->run();
  driver.join();
  check(code == 0, "run() returns the exit code", std::to_string(code));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // In this mode the binary acts as the desktop's mail handler. It writes the address and
    // whether KV_ENROLMENT_KEY was inherited on two lines, then exits.
    if (a == "--catch" && i + 1 < argc) {
      // The fake mail handler: records the address it was started with and whether the
      // enrolment key reached it.
      std::ofstream(argv[i + 1]) << (i + 2 < argc ? argv[i + 2] : "") << "\n"
                                 << (std::getenv("KV_ENROLMENT_KEY") ? "key inherited" : "no key") << "\n";
      return 0;
    }
    // The remaining flags are only read when --catch did not end the run.
    if (a == "--screenshot" && i + 1 < argc) opt.screenshot = argv[++i];
    if (a == "--measure") opt.measure = true;
    if (a == "--catcher-log" && i + 1 < argc) opt.catcher_log = argv[++i];
    if (a == "--app") opt.app = true;
    if (a == "--commands") opt.commands = true;
  }
  // Exit code 77 reports the test as skipped rather than failed.
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::printf("skipped: needs an X display and a session bus (run inside scripts/session --x11)\n");
    return 77;
  }

  // Starts the fake desktop services on the session bus, waiting up to 10 s. They record tray
  // items and notifications for the scenario.
  korvane::testing::FakeDesktopServices desktop;
  std::string error;
  if (!desktop.start(10s, error)) {
    std::printf("FAIL fake desktop services: %s\n", error.c_str());
    return 1;
  }

  korvane::shell::AppContext context;
  context.product_name = "Korvane";
  context.identifier = "vn.korvane.e2e";
  context.content_security_policy = korvane::testing::kTestPolicy;
  context.assets = korvane::testing::test_asset_table();

  // The pid in the name keeps concurrent runs from sharing a web data directory.
  auto web_dir = fs::temp_directory_path() / fmt::format("korvane-e2e-web-{}", getpid());
  // Each framework mode returns from here without running the backend scenario below.
  if (opt.app || opt.commands) {
    if (opt.commands)
      commands_scenario(context, web_dir, opt);
    else
      app_scenario(context, web_dir);
    std::error_code ec;
    fs::remove_all(web_dir, ec);
    // Up to 50 rounds of 100 ms, about 5 s. Each round first runs every pending source of the
    // default GLib context so the engine's processes can finish and be reaped.
    for (int i = 0; i < 50 && !webkit_children().empty(); ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(100ms);
    }
    check(webkit_children().empty(), "no WebKit process outlives the application");
    std::printf("%s (%d failed)\n", failures ? "FAILED" : "PASSED", failures.load());
    return failures ? 1 : 0;
  }

  std::mutex beacon_mu;
  std::vector<std::string> beacons;
  korvane::shell::gtk::GtkBackendOptions options;
  options.web_module = KORVANE_WEB_MODULE_PATH;
  options.web_data_dir = web_dir;
  auto served = korvane::shell::gtk::asset_source_for(context);
  // Wraps the real asset source: /beacon/ requests are recorded and answered with an error, and
  // three pages get their policy rewritten.
  options.assets = [&, served](std::string_view path) -> korvane::util::Result<korvane::shell::gtk::ServedAsset> {
    if (path.rfind("/beacon/", 0) == 0) {
      // The offset 8 is the length of "/beacon/"; the rest is percent-decoded before it is stored.
      char* text = g_uri_unescape_string(std::string(path.substr(8)).c_str(), nullptr);
      std::lock_guard lock(beacon_mu);
      beacons.emplace_back(text ? text : "");
      g_free(text);
      // The beacon only has to be recorded, so it is answered with an error.
      return korvane::util::fail("beacon");
    }
    auto answer = served(path);
    // Frames to other origins are let through the policy here so that the navigation guard,
    // not the policy, has to stop them; and the frame's script runs also when it is sandboxed.
    if (answer && path == "/index.html") *answer->csp += "; frame-src 'self' http:";
    if (answer && path == "/frame.html") answer->csp = "script-src 'self' app:";
    // An opaque origin at our own address, for the refusal check.
    if (answer && path == "/sandboxed.html") answer->csp = "sandbox allow-scripts; script-src 'self' app:; img-src *";
    return answer;
  };

  auto backend = korvane::shell::gtk::make_gtk_backend(std::move(options));
  TestHost host;
  host.backend = backend.get();
  // The host must be ready before start, since events may arrive as soon as the loop runs.
  auto started = backend->start(host, context);
  if (!started) {
    std::printf("FAIL backend start: %s\n", started.error().chain().c_str());
    return 1;
  }
  // The driver thread runs the scenario while this thread stays in the loop until exit.
  std::thread driver([&] { scenario(*backend, host, desktop, opt, beacons, beacon_mu); });
  int code = backend->run();
  driver.join();
  // 3 is the code the scenario passes to exit() at its end.
  check(code == 3, "run() returns the code given to exit()", std::to_string(code));
  // Handles go before the backend that made them.
  host.windows.clear();
  host.tray.reset();
  backend.reset();
  std::error_code ec;
  fs::remove_all(web_dir, ec);
  // Everything we started has ended with the backend.
  for (int i = 0; i < 50 && !webkit_children().empty(); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(100ms);
  }
  auto left = webkit_children();
  std::string names;
  // Each process left is listed with its state letter, so a zombie shows as Z.
  for (const auto& p : left) names += p.name + "(" + p.state + ") ";
  check(left.empty(), "no WebKit process outlives the backend", names);
  std::printf("%s (%d failed)\n", failures ? "FAILED" : "PASSED", failures.load());
  return failures ? 1 : 0;
}
