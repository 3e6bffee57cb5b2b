#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

extern char** environ;

namespace korvane::util {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&fa_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_{};
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

Error spawn_error(const std::string& program, int err) {
  return Error::format("run {}: {}", program, std::strerror(err));
}

bool withheld(std::string_view entry) {
  for (const char* name : kWithheldEnvironment) {
    const std::string_view n(name);
    if (entry.size() > n.size() && entry.compare(0, n.size(), n) == 0 && entry[n.size()] == '=') return true;
  }
  return false;
}

}  // namespace

namespace {
std::mutex& withheld_mu() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, std::string, std::less<>>& withheld_values() {
  static std::map<std::string, std::string, std::less<>> values;
  return values;
}
}  // namespace

void withhold_environment() {
  std::lock_guard lock(withheld_mu());
  for (const char* name : kWithheldEnvironment) {
    if (const char* value = std::getenv(name)) {
      withheld_values()[name] = value;
      ::unsetenv(name);
    }
  }
}

std::optional<std::string> withheld_variable(std::string_view name) {
  const std::string key(name);
  if (const char* value = std::getenv(key.c_str())) return std::string(value);
  std::lock_guard lock(withheld_mu());
  auto it = withheld_values().find(key);
  if (it == withheld_values().end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> child_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    if (!withheld(*e)) out.emplace_back(*e);
  }
  return out;
}

Result<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessLimits& limits) {
  const bool by_path = program.find('/') != std::string::npos;
  // A path that names nothing fails the spawn the same way; finding that out first spares a
  // child process, which absent probe tools would otherwise cost on every scan.
  if (struct stat st{}; by_path && ::stat(program.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return fail(spawn_error(program, errno));
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(spawn_error(program, errno));
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return fail(spawn_error(program, ENOMEM));
  // Standard error is never read, so it must not be a pipe the child could fill and block on.
  int rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  // Descriptors opened elsewhere in the process without close-on-exec must not leak either.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (rc != 0) return fail(spawn_error(program, rc));

  // The child starts with no blocked signals and default SIGPIPE, whatever the calling thread has.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attr.get(), &empty);
  posix_spawnattr_setsigdefault(attr.get(), &defaults);
  // A group of its own, so that whatever it starts can be ended with it.
  posix_spawnattr_setpgroup(attr.get(), 0);
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = by_path ? posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data())
               : posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
  if (rc != 0) return fail(spawn_error(program, rc));
  // Our copy of the write end must go, or the read below never sees end of file.
  write_end.reset();

  // Tells when the program has ended without reaping it: until it is reaped its group id cannot
  // be reused, so the group can still be killed safely.
  Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;

  ProcessResult result;
  std::optional<Error> failure;
  bool output_open = true;
  bool child_ended = false;
  char buf[8192];
  while (output_open || (!child_ended && exited.get() >= 0)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = Error::format("run {}: timed out after {} ms", program, limits.deadline.count());
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (output_open) fds[n++] = {read_end.get(), POLLIN, 0};
    if (!child_ended && exited.get() >= 0) fds[n++] = {exited.get(), POLLIN, 0};
    const int ready = ::poll(fds, n, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) {
      failure = Error::format("run {}: poll: {}", program, std::strerror(errno));
      break;
    }
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == exited.get()) {
        child_ended = true;
        continue;
      }
      ssize_t got = ::read(read_end.get(), buf, sizeof buf);
      if (got > 0) {
        if (static_cast<size_t>(got) > limits.max_output - result.output.size()) {
          failure = Error::format("run {}: output over {} bytes", program, limits.max_output);
          break;
        }
        result.output.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        output_open = false;
      }
    }
    if (failure) break;
  }
  read_end.reset();
  // Whatever the group still runs goes with it; the program itself is reaped below.
  if (failure) ::kill(-pid, SIGKILL);

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (failure) return fail(std::move(*failure));
  if (waited < 0) return fail(Error::format("wait for {}: {}", program, std::strerror(errno)));
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace korvane::util
