// Starts a program on the X display and reports when its window's text reached the screen and
// what its process tree costs in memory, the same way for any program and with no help from its
// pages. The screen is grabbed in a loop (one grab is a few ms, the resolution):
//   painted_ms  the first frame holding text: at least --min-ink new dark pixels (200) that were
//               not on the screen before the program started;
//   settled_ms  the last change before the screen stayed the same for --settle-ms (1500).
// A window's empty background alone is not "painted": on a fresh Xvfb the bare window stood
// empty for more than 1.5 s before its page appeared.
//
//   bench_window_probe [--settle-ms N] [--timeout-ms N] [--min-ink N] [--screenshot FILE.ppm]
//                      [--no-paint --hold-ms N] [--trigger COMMAND] -- program args...
//
// With --trigger the program is started first and left alone until SIGUSR1 (the caller saw it
// ready, at the latest after --hold-ms); then the screen of that moment is the "before", COMMAND
// runs (sh -c, for instance a D-Bus call asking for a window) and painted_ms and settled_ms count
// from the moment it was started. The command's own start-up counts against the program.
//
// Then prints one "process" line per process of the tree (pid, comm, rss_kb, pss_kb, anon_kb) and
// the totals, measured once settled (with --no-paint: on SIGUSR1, at the latest after --hold-ms). Ends the program it
// started, by pid, and any of its descendants still alive, by pid.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dirent.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Below this luminance (0 to 255) a new pixel counts as text.
constexpr uint32_t kInkLuma = 110;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct ScreenGrabber {
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  int width = 0, height = 0;

  bool open() {
    display = XOpenDisplay(nullptr);
    if (!display || !XShmQueryExtension(display)) return false;
    const int s = DefaultScreen(display);
    width = DisplayWidth(display, s);
    height = DisplayHeight(display, s);
    image = XShmCreateImage(display, DefaultVisual(display, s), DefaultDepth(display, s), ZPixmap, nullptr, &shm, width,
                            height);
    if (!image) return false;
    shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    if (shm.shmid < 0) return false;
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    if (!XShmAttach(display, &shm) || image->bits_per_pixel != 32) return false;
    shmctl(shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    return true;
  }
  // The last grab as a binary PPM: the probe's own view of "painted", for a person to look at.
  bool write_ppm(const std::string& file) const {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long px = XGetPixel(image, x, y);
        row[x * 3] = static_cast<unsigned char>((px & image->red_mask) >> __builtin_ctzl(image->red_mask));
        row[x * 3 + 1] = static_cast<unsigned char>((px & image->green_mask) >> __builtin_ctzl(image->green_mask));
        row[x * 3 + 2] = static_cast<unsigned char>((px & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
      }
      std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
  }
  // Pixels of text: dark ones that were not there before the program started (the bare root is
  // black, a window's background light). Assumes the 32-bit true-colour visual of Xvfb.
  size_t ink(const std::vector<char>& frame, const std::vector<char>& before) const {
    size_t n = 0;
    for (int y = 0; y < height; ++y) {
      const size_t row = static_cast<size_t>(y) * image->bytes_per_line;
      const auto* p = reinterpret_cast<const uint32_t*>(frame.data() + row);
      const auto* b = reinterpret_cast<const uint32_t*>(before.data() + row);
      for (int x = 0; x < width; ++x) {
        if (p[x] == b[x]) continue;
        const uint32_t r = (p[x] >> 16) & 0xff, g = (p[x] >> 8) & 0xff, bl = p[x] & 0xff;
        if ((r * 299 + g * 587 + bl * 114) / 1000 < kInkLuma) ++n;
      }
    }
    return n;
  }
  size_t bytes() const { return static_cast<size_t>(image->bytes_per_line) * height; }
  bool grab(std::vector<char>& into) {
    if (!XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes)) return false;
    into.assign(image->data, image->data + bytes());
    return true;
  }
};

std::map<std::string, long> status_fields(int pid) {
  std::map<std::string, long> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    out[line.substr(0, colon)] = std::atol(line.c_str() + colon + 1);
  }
  return out;
}

long pss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  return 0;
}

std::string comm(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string s;
  std::getline(in, s);
  return s;
}

// The pid and every descendant of it, parents first.
std::vector<int> tree(int root) {
  std::map<int, std::vector<int>> children;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string stat;
      std::getline(in, stat);
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      int ppid = 0;
      rest >> state >> ppid;
      children[ppid].push_back(pid);
    }
    closedir(d);
  }
  std::vector<int> out{root};
  for (size_t i = 0; i < out.size(); ++i)
    for (int c : children[out[i]]) out.push_back(c);
  return out;
}

void report_memory(int root) {
  long total_pss = 0, total_rss = 0, webkit = 0;
  for (int pid : tree(root)) {
    auto st = status_fields(pid);
    const std::string name = comm(pid);
    const long pss = pss_kb(pid);
    std::printf("process pid=%d comm=%s rss_kb=%ld pss_kb=%ld anon_kb=%ld\n", pid, name.c_str(), st["VmRSS"], pss,
                st["RssAnon"]);
    if (pid == root) {
      std::printf("main_rss_kb=%ld\nmain_anon_kb=%ld\nmain_pss_kb=%ld\n", st["VmRSS"], st["RssAnon"], pss);
    }
    if (name.rfind("WebKit", 0) == 0) ++webkit;
    total_pss += pss;
    total_rss += st["VmRSS"];
  }
  std::printf("webkit_processes=%ld\npss_total_kb=%ld\nrss_total_kb=%ld\n", webkit, total_pss, total_rss);
}

bool alive(int pid) {
  return kill(pid, 0) == 0;
}

void wait_gone(int pid, std::chrono::milliseconds bound) {
  const auto end = Clock::now() + bound;
  while (alive(pid) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void stop(int child) {
  const std::vector<int> all = tree(child);
  kill(child, SIGTERM);
  const auto end = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  // WebKit's helpers end with their parent's connection; any that did not are ended here.
  for (size_t i = 1; i < all.size(); ++i) {
    wait_gone(all[i], std::chrono::seconds(2));
    if (alive(all[i])) kill(all[i], SIGTERM);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int settle_ms = 1500, timeout_ms = 30000, hold_ms = 3000;
  size_t min_ink = 200;
  bool paint = true;
  std::string screenshot, trigger;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--settle-ms" && i + 1 < argc)
      settle_ms = std::atoi(argv[++i]);
    else if (a == "--timeout-ms" && i + 1 < argc)
      timeout_ms = std::atoi(argv[++i]);
    else if (a == "--hold-ms" && i + 1 < argc)
      hold_ms = std::atoi(argv[++i]);
    else if (a == "--min-ink" && i + 1 < argc)
      min_ink = static_cast<size_t>(std::atol(argv[++i]));
    else if (a == "--screenshot" && i + 1 < argc)
      screenshot = argv[++i];
    else if (a == "--trigger" && i + 1 < argc)
      trigger = argv[++i];
    else if (a == "--no-paint")
      paint = false;
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: %s [--settle-ms N] [--timeout-ms N] [--no-paint --hold-ms N] -- program...\n",
                 argv[0]);
    return 2;
  }

  ScreenGrabber screen;
  if (paint && !screen.open()) {
    std::fprintf(stderr, "no X display with MIT-SHM\n");
    return 1;
  }
  std::vector<char> before, frame;
  if (paint && trigger.empty() && !screen.grab(before)) return 1;

  // Blocked before the fork; the child unblocks it again.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  std::fflush(stdout);
  const auto t0 = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count();
    setenv("KORVANE_BENCH_T0_NS", std::to_string(ns).c_str(), 1);
    sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
    execvp(argv[i], argv + i);
    std::perror("exec");
    _exit(127);
  }

  int rc = 0;
  auto t_from = t0;
  if (paint && !trigger.empty()) {
    timespec wait{hold_ms / 1000, (hold_ms % 1000) * 1000000L};
    const int sig = sigtimedwait(&usr1, nullptr, &wait);
    std::printf("triggered_on=%s\n", sig == SIGUSR1 ? "signal" : "hold");
    if (!screen.grab(before)) return 1;
    t_from = Clock::now();
    const pid_t cmd = fork();
    if (cmd == 0) {
      execl("/bin/sh", "sh", "-c", trigger.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Reaped once the window has settled; it may not end before.
    std::thread([cmd] {
      int status = 0;
      waitpid(cmd, &status, 0);
    }).detach();
  }
  if (paint) {
    std::vector<char> last = before;
    std::optional<Clock::time_point> inked;
    auto last_change = t_from;
    for (;;) {
      if (!screen.grab(frame)) return 1;
      const auto now = Clock::now();
      if (frame != last) {
        last.swap(frame);
        last_change = now;
        if (!inked && screen.ink(last, before) >= min_ink) inked = now;
      } else if (inked && now - last_change >= std::chrono::milliseconds(settle_ms)) {
        break;
      }
      if (now - t_from >= std::chrono::milliseconds(timeout_ms)) {
        std::printf("painted=timeout\n");
        rc = 1;
        break;
      }
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        std::printf("exited=%d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (rc == 0) std::printf("painted_ms=%.1f\nsettled_ms=%.1f\n", ms(*inked - t_from), ms(last_change - t_from));
    if (!screenshot.empty()) screen.write_ppm(screenshot);
  } else {
    // Measured on SIGUSR1 (the caller saw the program ready), at the latest after --hold-ms.
    timespec wait{hold_ms / 1000, (hold_ms % 1000) * 1000000L};
    const int sig = sigtimedwait(&usr1, nullptr, &wait);
    std::printf("measured_on=%s\n", sig == SIGUSR1 ? "signal" : "hold");
  }
  std::fflush(stdout);
  report_memory(child);
  std::fflush(stdout);
  stop(child);
  return rc;
}
