#pragma once
// Helpers of the end-to-end runs of the real agent: checks that print one line each, bounded
// waits, child processes started and stopped by pid, X windows and screenshots, PNG images, the
// tray item and its menu over D-Bus, the fixture's Info.plist and the loopback's request log.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../gtk/e2e/fake_bus.hpp"
#include "support/wait.hpp"

namespace korvane::e2e {

inline constexpr char kEnrol[] = "/api/v1/agents/enrol";
inline constexpr char kHeartbeat[] = "/api/v1/agents/heartbeat";
inline constexpr char kReport[] = "/api/v1/agents/report";

// Checks failed so far.
extern int failures;
// Prints "ok  what" or "FAIL what: detail" and counts a failure.
bool check(bool ok, const std::string& what, const std::string& detail = {});

using korvane::testing::wait_until;

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);

// Started with stdout and stderr into `log`; the caller ends it by its pid.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log);
// The exit status once the child has ended within `limit`; nullopt while it still runs.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit);
bool exited_zero(const std::optional<int>& status);
std::string describe(const std::optional<int>& status);
// Ends a child we started and reaps it: SIGTERM, then SIGKILL when it does not go.
void stop_child(pid_t pid);

// The loopback backend, started by start_loopback.
struct Loopback {
  pid_t pid = -1;
  std::string url;  // "http://127.0.0.1:PORT"
};
// Starts the loopback backend with its port file and `requests` log (and `extra` arguments after
// them), waits until it listens and points KORVANE_BACKEND at it; nullopt (and the backend ended)
// when it did not come up within 10 s.
std::optional<Loopback> start_loopback(const std::filesystem::path& exe, const std::filesystem::path& root,
                                       const std::filesystem::path& requests,
                                       const std::vector<std::string>& extra = {});
// A short command's output, or nullopt when it fails or overruns.
std::optional<std::string> output_of(const std::vector<std::string>& argv, const std::filesystem::path& scratch);
std::vector<pid_t> children_named(pid_t parent, const std::string& prefix);
// kB figures of /proc/PID/smaps_rollup.
std::map<std::string, long> memory_of(pid_t pid);
// Graphics libraries mapped into the process.
std::vector<std::string> graphics_libraries(pid_t pid);

std::vector<std::string> visible_windows_of(pid_t pid, const std::filesystem::path& scratch);
std::string window_name(const std::string& id, const std::filesystem::path& scratch);
std::optional<std::string> visible_window_named(pid_t pid, const std::string& title,
                                                const std::filesystem::path& scratch);
// Waits until a screenshot of the window shows more than a flat colour (the page has painted).
bool screenshot_not_blank(const std::string& window, const std::filesystem::path& file,
                          const std::filesystem::path& scratch);

struct Rgba {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  bool operator==(const Rgba&) const = default;
};
std::optional<Rgba> decode(const std::filesystem::path& file);

// A string or object-path property of the tray item; empty when it cannot be read.
std::string item_property(korvane::testing::FakeDesktopServices& desktop, const korvane::testing::SeenItem& item,
                          const char* name);
// The menu's item ids by label.
std::map<std::string, int> menu_ids(korvane::testing::FakeDesktopServices& desktop, const std::string& sender,
                                    const std::string& menu_path);
// Chooses a menu item as the tray host does on a click.
bool choose(korvane::testing::FakeDesktopServices& desktop, const std::string& sender, const std::string& menu_path,
            int id);

std::string info_plist(const std::string& name, const std::string& id);
// Lines of the request log that start with `prefix`.
size_t count_lines(const std::filesystem::path& log, const std::string& prefix);

// Closes a top-level window as a window manager does when its close button is clicked.
bool request_close(const std::string& window);
// Files mapped into the process whose names start with one of `prefixes`.
std::vector<std::string> mapped_files(pid_t pid, const std::vector<std::string>& prefixes);
// Context switches (voluntary and not) so far of each of the process's threads, by thread id.
std::map<long, long> context_switches(pid_t pid);

}  // namespace korvane::e2e
