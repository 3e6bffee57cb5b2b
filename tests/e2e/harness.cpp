// Helpers of the end-to-end runs of the real agent: child processes, X windows, screenshots,
// PNG images, the tray item and its menu over D-Bus, the fixture's Info.plist and request log.
#include "harness.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "../gtk/e2e/fake_bus.hpp"
// Declared here so that posix_spawnp passes this process's own environment to each child,
// including the HOME, XDG and KORVANE_BACKEND values the run sets with setenv before it starts the
// agent.
extern char** environ;

namespace korvane::e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One counter shared by every check in the process; Journey::run turns a nonzero value into exit
// code 1, and stop_all prints the agent log when it is above zero.
int failures = 0;

// Prints in both cases and returns `ok` unchanged, so callers can use a check as a condition; the
// ": detail" part appears only when detail is non-empty.
bool check(bool ok, const std::string& what, const std::string& detail) {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  // Flushed at once so the lines keep their order among the children's output and are not lost
  // when a signal ends the run through _exit.
  std::fflush(stdout);
  if (!ok) ++failures;
  return ok;
}

// Reads the whole file as bytes; a missing or unreadable file yields an empty string rather than
// an error, which the callers read as "nothing yet".
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent directories first and truncates any earlier content; the write is not atomic,
// so a reader polling the same path can see it half written.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// -- child processes ------------------------------------------------------------------------

// Started with stdout and stderr into `log`; the caller ends it by its pid.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
  // stdin comes from /dev/null so a child never waits on the terminal; the log is opened for
  // append, so a second spawn into the same log (the agent restarted) keeps the earlier output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The dup2 comes after the open, so stderr shares stdout's open file and both streams land in
  // one file in the order they were written.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  // posix_spawnp takes char* const[], hence the const_cast; the strings are only read, and argv
  // outlives the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // The p variant searches PATH, so bare command names such as "xdotool" or "import" work; any
  // spawn error gives -1 to the caller.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The exit status once the child has ended within `limit`; nullopt while it still runs.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> status;
  // Polls with WNOHANG instead of blocking so the limit holds; once the child is reaped its status
  // is kept, because a later waitpid on the same pid would no longer report it.
  wait_until(
      [&] {
        int s = 0;
        if (waitpid(pid, &s, WNOHANG) == pid) status = s;
        return status.has_value();
      },
      limit);
  return status;
}

// A status still pending, a death by signal and any nonzero exit code all count as not zero.
bool exited_zero(const std::optional<int>& status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

std::string describe(const std::optional<int>& status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
  // The remaining case (a stopped or continued child) is printed as the raw status number.
  return "status " + std::to_string(*status);
}

// Ends a child we started and reaps it: SIGTERM, then SIGKILL when it does not go.
void stop_child(pid_t pid) {
  // Guards against -1 (never started) and 0, which kill would treat as the whole process group.
  if (pid <= 0) return;
  // When kill fails there is no such process to signal, so it returns without waiting.
  if (kill(pid, SIGTERM) != 0) return;
  // After 10 s without an exit it sends SIGKILL, which cannot be caught, so the blocking waitpid
  // that follows returns and no zombie is left.
  if (!wait_exit(pid, 10s)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// A short command's output, or nullopt when it fails or overruns.
std::optional<std::string> output_of(const std::vector<std::string>& argv, const fs::path& scratch) {
  // Every call with the same scratch directory reuses this one file, so such calls must not
  // overlap; removing it first matters because spawn appends and would otherwise keep the previous
  // command's output.
  const fs::path out = scratch / "cmd.out";
  fs::remove(out);
  pid_t pid = spawn(argv, out);
  if (pid < 0) return std::nullopt;
  // 20 s is the cap for a "short" command; an overrun child is killed and reaped before nullopt is
  // returned.
  auto status = wait_exit(pid, 20s);
  if (!status) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  if (!exited_zero(status)) return std::nullopt;
  // The text holds stdout and stderr together, since spawn sends both to the same file.
  return read_text(out);
}

// Lists the direct children of `parent` whose command name in /proc/PID/stat starts with `prefix`.
std::vector<pid_t> children_named(pid_t parent, const std::string& prefix) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only all-digit entries of /proc are processes; entries such as "self" are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = read_text(entry.path() / "stat");
    // The command name sits in parentheses and may itself hold spaces or ')', so the last ')' ends
    // it; state and parent pid follow it. For example, "42 (korvane-agent) S 7 ..." gives state
    // 'S' and ppid 7.
    auto open = line.find('('), close = line.rfind(')');
    // Skips lines too short to hold a state and a parent pid after ") ", which includes the empty
    // text of a process that ended during the scan.
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = '?';
    pid_t ppid = 0;
    rest >> state >> ppid;
    // Compares the first prefix.size() characters of the name; a name shorter than the prefix does
    // not match.
    if (ppid == parent && line.compare(open + 1, prefix.size(), prefix) == 0) out.push_back(pid_t(std::stol(name)));
  }
  return out;
}

// kB figures of /proc/PID/smaps_rollup.
std::map<std::string, long> memory_of(pid_t pid) {
  std::map<std::string, long> out;
  // Lines look like "Rss:   1234 kB"; the first line holds an address range instead of a number,
  // fails the numeric read and is left out.
  std::istringstream in(read_text(fs::path("/proc") / std::to_string(pid) / "smaps_rollup"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    long value = 0;
    // Only keys ending in ':' are kept, stored without the colon: "Pss: 812 kB" gives out["Pss"] =
    // 812. A process that is gone yields an empty map.
    if (ls >> key >> value && key.back() == ':') out[key.substr(0, key.size() - 1)] = value;
  }
  return out;
}

// Graphics libraries mapped into the process.
std::vector<std::string> graphics_libraries(pid_t pid) {
  // Matches names by prefix through mapped_files, so versioned names such as "libEGL.so.1" are
  // found; each library appears once.
  return mapped_files(pid, {"libLLVM", "swrast_dri", "libGLX_mesa", "libgallium", "libEGL_mesa", "libGLX.so",
                            "libEGL.so", "libGL.so", "libepoxy"});
}

std::optional<Loopback> start_loopback(const fs::path& exe, const fs::path& root, const fs::path& requests,
                                       const std::vector<std::string>& extra) {
  // The loopback writes its port into this file; the file's appearance is the only readiness
  // signal awaited.
  const fs::path port_file = root / "loopback.port";
  // Empties the request log so later counts and emptiness checks see only the requests of this
  // run.
  write_text(requests, "");
  std::vector<std::string> argv = {exe.string(), port_file.string(), requests.string()};
  // The extra arguments go after the two fixed ones; the journey passes its reply file this way.
  argv.insert(argv.end(), extra.begin(), extra.end());
  Loopback loopback;
  loopback.pid = spawn(argv, root / "loopback.out");
  if (loopback.pid <= 0) return std::nullopt;
  // When no port file appears within 10 s the loopback is stopped, so a failed start leaves no
  // process behind.
  if (!wait_until([&] { return fs::exists(port_file); }, std::chrono::seconds(10))) {
    stop_child(loopback.pid);
    return std::nullopt;
  }
  // Trailing newlines are dropped so the URL ends with the bare port number.
  std::string port = read_text(port_file);
  while (!port.empty() && port.back() == '\n') port.pop_back();
  loopback.url = "http://127.0.0.1:" + port;
  // Overwrites this process's environment, so every child spawned afterwards, the agent included,
  // inherits the backend address.
  setenv("KORVANE_BACKEND", loopback.url.c_str(), 1);
  return loopback;
}

// -- X windows ------------------------------------------------------------------------------

std::vector<std::string> visible_windows_of(pid_t pid, const fs::path& scratch) {
  std::vector<std::string> out;
  // --onlyvisible limits the search to visible windows of that pid; a failed command gives an
  // empty list.
  auto ids = output_of({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, scratch);
  if (!ids) return out;
  std::istringstream in(*ids);
  // Ids are whitespace-separated decimal window ids, kept as strings and passed unchanged to
  // xdotool, import and request_close.
  for (std::string id; in >> id;) out.push_back(id);
  return out;
}

std::string window_name(const std::string& id, const fs::path& scratch) {
  // An empty name when the command fails, so a vanished window never equals any title.
  auto name = output_of({"xdotool", "getwindowname", id}, scratch);
  if (!name) return {};
  while (!name->empty() && name->back() == '\n') name->pop_back();
  return *name;
}

std::optional<std::string> visible_window_named(pid_t pid, const std::string& title, const fs::path& scratch) {
  // Returns the first visible window whose whole title equals `title` exactly.
  for (const auto& id : visible_windows_of(pid, scratch))
    if (window_name(id, scratch) == title) return id;
  return std::nullopt;
}

// Waits until a screenshot of the window shows more than a flat colour (the page has painted).
bool screenshot_not_blank(const std::string& window, const fs::path& file, const fs::path& scratch) {
  return wait_until(
      [&] {
        // Captures the window into `file` on each attempt; a failed capture just retries until the
        // 20 s run out.
        if (!output_of({"import", "-window", window, file.string()}, scratch)) return false;
        auto colours = output_of({"identify", "-format", "%k", file.string()}, scratch);
        // "%k" gives the number of distinct colours. Sixteen or more counts as painted;
        // non-numeric output reads as 0 through atol.
        return colours && std::atol(colours->c_str()) >= 16;
      },
      20s);
}

// -- images ---------------------------------------------------------------------------------

std::optional<Rgba> decode(const fs::path& file) {
  // The simplified libpng API needs `version` set before begin_read.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  // The format is set after begin_read, so libpng converts whatever the file stores into 8-bit
  // RGBA, four bytes a pixel, with rows packed because the stride is 0; PNG_IMAGE_SIZE then sizes
  // the buffer for that format.
  image.format = PNG_FORMAT_RGBA;
  // Rgba compares by value, so two decoded images are equal only when both sizes and every byte
  // match; the journey compares tray icons this way.
  Rgba out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// -- the tray item over D-Bus ---------------------------------------------------------------

std::string item_property(korvane::testing::FakeDesktopServices& desktop, const korvane::testing::SeenItem& item,
                          const char* name) {
  // A service starting with '/' is taken as the object path; otherwise the usual
  // "/StatusNotifierItem" path is used on the sender's connection.
  const std::string path = item.service.empty() || item.service[0] != '/' ? "/StatusNotifierItem" : item.service;
  std::string error;
  // Properties.Get returns the value boxed in a variant, hence the "(v)" reply type.
  GVariant* reply = desktop.call(item.sender, path, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)", error);
  // Any failed call gives an empty string, and the error text is dropped.
  if (!reply) return {};
  GVariant* v = nullptr;
  g_variant_get(reply, "(v)", &v);
  // Only string and object-path values are read (IconName is a string, Menu an object path); any
  // other type gives "".
  std::string out =
      g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
          ? g_variant_get_string(v, nullptr)
          : "";
  g_variant_unref(v);
  g_variant_unref(reply);
  return out;
}

// Walks a dbusmenu layout (id, properties, children) depth first and records each id under its
// label; every child is a variant wrapping another layout of the same shape.
static void collect_menu_ids(GVariant* layout, std::map<std::string, int>& ids) {
  int id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The '@' forms hand back new references, which is why props and children are released at the
  // end.
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  const char* text = nullptr;
  // Items without a "label" (the root, separators) are skipped; when two items share a label, the
  // later one in depth-first order keeps its id.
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
  // Asks GetLayout for parent 0 with depth -1 and an empty property list, so the whole tree comes
  // back as (revision, layout).
  GVariant* layout =
      desktop.call(sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))", error);
  if (!layout) return ids;
  // Child 1 is the layout; the revision at index 0 is not used.
  GVariant* root = g_variant_get_child_value(layout, 1);
  collect_menu_ids(root, ids);
  g_variant_unref(root);
  g_variant_unref(layout);
  return ids;
}

bool choose(korvane::testing::FakeDesktopServices& desktop, const std::string& sender, const std::string& menu_path,
            int id) {
  std::string error;
  // Sends a "clicked" event with an int32 0 payload and timestamp 0, the shape a tray host uses
  // for a click.
  GVariant* reply = desktop.call(sender, menu_path, "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()", error);
  if (reply) g_variant_unref(reply);
  // True only when the call got a reply; what the click does happens in the agent afterwards, and
  // callers wait for its effects.
  return reply != nullptr;
}

// Builds a minimal bundle plist with the name, the identifier and a fixed version "1.0"; both
// values are pasted in unescaped, so they must not contain XML markup characters.
std::string info_plist(const std::string& name, const std::string& id) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleName</key>\n\t<string>" +
         name + "</string>\n\t<key>CFBundleIdentifier</key>\n\t<string>" + id +
         "</string>\n\t<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>\n</dict>\n</plist>\n";
}

// rfind(prefix, 0) == 0 is a starts-with test, so for example a log line beginning with kReport
// counts toward reports; a missing log counts 0.
size_t count_lines(const fs::path& log, const std::string& prefix) {
  std::istringstream in(read_text(log));
  size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}
// Closes a top-level window as a window manager does when its close button is clicked.
bool request_close(const std::string& window) {
  // Opens its own connection through DISPLAY for each call and closes it afterwards.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent ev{};
  // Builds the client message a window manager sends for a close button: type WM_PROTOCOLS, with
  // the WM_DELETE_WINDOW atom as the first datum and CurrentTime as the second.
  ev.xclient.type = ClientMessage;
  // The id must be decimal, as xdotool prints it; stoul throws on anything else.
  ev.xclient.window = std::stoul(window);
  ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // XSendEvent's nonzero result means the event was queued, not that the window acted on it;
  // callers wait for the window to hide.
  const bool sent = XSendEvent(display, ev.xclient.window, False, NoEventMask, &ev) != 0;
  // Flushed so the event leaves before the connection closes.
  XFlush(display);
  XCloseDisplay(display);
  return sent;
}

std::vector<std::string> mapped_files(pid_t pid, const std::vector<std::string>& prefixes) {
  std::vector<std::string> found;
  // In /proc/PID/maps a file-backed line carries its path from the first '/'; anonymous mappings
  // have none and are skipped.
  std::istringstream in(read_text(fs::path("/proc") / std::to_string(pid) / "maps"));
  std::string line;
  while (std::getline(in, line)) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    // Only the base name is compared: ".../libEGL_mesa.so.0" becomes "libEGL_mesa.so.0" and
    // matches the prefix "libEGL_mesa".
    std::string file = fs::path(line.substr(slash)).filename();
    for (const auto& prefix : prefixes) {
      // One library appears in many mappings; each name is kept once, in order of first
      // appearance.
      if (file.rfind(prefix, 0) == 0 && std::find(found.begin(), found.end(), file) == found.end())
        found.push_back(file);
    }
  }
  return found;
}

std::map<long, long> context_switches(pid_t pid) {
  std::map<long, long> by_thread;
  std::error_code ec;
  // The error_code form makes a missing process give an empty map instead of throwing.
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::istringstream in(read_text(task.path() / "status"));
    std::string line;
    long total = 0;
    while (std::getline(in, line)) {
      // Adds the voluntary and the non-voluntary counter of each thread.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stol(line.substr(line.find(':') + 1));
    }
    // Keyed by thread id, the task directory's name.
    by_thread[std::stol(task.path().filename().string())] = total;
  }
  return by_thread;
}

}  // namespace korvane::e2e
