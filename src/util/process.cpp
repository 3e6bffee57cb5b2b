/*
 * Runs a helper program as a child, gathering its standard output, and controls which environment
 * variables children inherit. withhold_environment moves listed variables into a private map that
 * withheld_variable still reads, set_own_default records names the program set for itself, and
 * child_environment drops both from the copy a child gets. run_process_detailed spawns, feeds
 * optional input, reads output under a deadline and a size bound, then reaps; run_process turns
 * its faults and cuts into Error messages.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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
#include <system_error>
#include <utility>

extern char** environ;

namespace korvane::util {
namespace {

// Owns one descriptor, -1 when empty; moving hands it over, and reset or destruction closes it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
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

// True when the environment entry "NAME=value" is the variable `name`.
bool names(std::string_view entry, std::string_view name) {
  // Example: "PATH=/bin" names PATH, while "PATHX=1" and a bare "PATH" without '=' do not.
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

namespace {
// Function-local statics, built on first use whatever the order of static initialisation.
std::mutex& withheld_mu() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, std::string, std::less<>>& withheld_values() {
  static std::map<std::string, std::string, std::less<>> values;
  return values;
}
}  // namespace

// Each listed variable that is set is copied into the map and removed; a later call finds it unset
// and keeps the stored copy.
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
  // The live environment comes first, then the withheld copy; nullopt when neither has the name.
  if (const char* value = std::getenv(key.c_str())) return std::string(value);
  std::lock_guard lock(withheld_mu());
  auto it = withheld_values().find(key);
  if (it == withheld_values().end()) return std::nullopt;
  return it->second;
}

namespace {
std::mutex& own_mu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::string>& own_names() {
  static std::vector<std::string> set;
  return set;
}
}  // namespace

void set_own_default(const char* name, const char* value) {
  // A variable already set is neither changed nor recorded, so only values the program supplied
  // itself are kept from children.
  if (std::getenv(name)) return;
  ::setenv(name, value, 0);
  std::lock_guard lock(own_mu());
  if (std::find(own_names().begin(), own_names().end(), name) == own_names().end()) own_names().emplace_back(name);
}

std::vector<std::string> kept_from_children() {
  std::vector<std::string> kept(std::begin(kWithheldEnvironment), std::end(kWithheldEnvironment));
  std::lock_guard lock(own_mu());
  kept.insert(kept.end(), own_names().begin(), own_names().end());
  return kept;
}

std::vector<std::string> child_environment() {
  // The kernel's bound on one argument or environment entry (MAX_ARG_STRLEN), its NUL included.
  constexpr size_t kMaxEntry = size_t{32} * 4096 - 1;
  const std::vector<std::string> kept = kept_from_children();
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    // 32 * 4096 - 1 is 131071 characters, 131072 bytes with the NUL; a longer entry could not be
    // passed to the child, so it is dropped.
    if (std::strlen(*e) > kMaxEntry) continue;
    if (std::any_of(kept.begin(), kept.end(), [&](const std::string& n) { return names(*e, n); })) continue;
    out.emplace_back(*e);
  }
  return out;
}

namespace {

// SIGPIPE blocked on this thread while it writes to a program that may have ended; one raised by
// those writes is taken back before the mask is restored.
class SigpipeBlocked {
 public:
  // Blocks only SIGPIPE for the current thread, saving the previous mask for the destructor.
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlocked() {
    // A write that failed with EPIPE leaves a SIGPIPE pending on this thread; waiting with a zero
    // timeout removes it, so restoring the mask does not deliver it.
    if (raised_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool raised_ = false;
};

tl::unexpected<ProcessFault> fault(ProcessFault::Step step, int err) {
  return tl::unexpected<ProcessFault>(ProcessFault{step, err});
}

}  // namespace

tl::expected<ProcessRun, ProcessFault> run_process_detailed(const std::string& program,
                                                            const std::vector<std::string>& args,
                                                            const ProcessLimits& limits,
                                                            std::optional<std::string_view> input) {
  using Step = ProcessFault::Step;
  // A name with a slash is spawned as given; any other is looked up on the search path by
  // posix_spawnp.
  const bool by_path = program.find('/') != std::string::npos;
  int fds[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 actions give the child
  // copies without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fault(Step::start, errno);
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  Fd input_read, input_write;
  if (input) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return fault(Step::start, errno);
    input_read = Fd(fds[0]);
    input_write = Fd(fds[1]);
  }

  FileActions actions;
  SpawnAttr attr;
  // Either init failing is reported as an allocation failure.
  if (!actions.ok() || !attr.ok()) return fault(Step::start, ENOMEM);
  // Without input, standard input is /dev/null, so a read in the child gets end of file at once.
  int rc = input ? posix_spawn_file_actions_adddup2(actions.get(), input_read.get(), 0)
                 : posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1);
  // Standard error is never read, so it must not be a pipe the child could fill and block on.
  if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  // Descriptors opened elsewhere in the process without close-on-exec must not leak either.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  // rc holds the first failing action's error number, reported as a start fault.
  if (rc != 0) return fault(Step::start, rc);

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
  // Process group 0 makes the child leader of a new group whose id is its pid, which the kill of
  // -pid below relies on.
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // env must outlive the spawn, since envp points into its strings.
  std::vector<std::string> env = child_environment();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Set before the first write to the input pipe and held until the function returns.
  SigpipeBlocked sigpipe;
  pid_t pid = -1;
  rc = by_path ? posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data())
               : posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), envp.data());
  if (rc != 0) return fault(Step::start, rc);
  // Our copies of the child's ends must go, or its exit would never show as end of file.
  write_end.reset();
  input_read.reset();
  size_t written = 0;
  if (input) {
    // Empty input is closed at once so the child reads end of file; otherwise the write end is
    // non-blocking, so a full pipe never stalls the loop.
    if (input->empty())
      input_write.reset();
    else
      (void)::fcntl(input_write.get(), F_SETFL, O_NONBLOCK);
  }

  // Tells when the program has ended without reaping it: until it is reaped its group id cannot
  // be reused, so the group can still be killed safely.
  Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;

  ProcessRun run;
  std::optional<ProcessFault> failure;
  bool output_open = true;
  bool child_ended = false;
  char buf[65536];
  // Runs while output may still come, or while the child is not yet seen to end and a pidfd
  // exists; if pidfd_open failed, exited holds -1 and only end of output ends the loop. Waiting
  // for the exit keeps the deadline over a child that closed its output but runs on.
  while (output_open || (!child_ended && exited.get() >= 0)) {
    // Rounded up, so a remainder under a millisecond still gives a positive timeout instead of
    // cutting early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.cut = ProcessCut::deadline;
      break;
    }
    pollfd pfds[3];
    nfds_t n = 0;
    if (input_write.get() >= 0) pfds[n++] = {input_write.get(), POLLOUT, 0};
    if (output_open) pfds[n++] = {read_end.get(), POLLIN, 0};
    if (!child_ended && exited.get() >= 0) pfds[n++] = {exited.get(), POLLIN, 0};
    // One poll waits at most 60 seconds; the deadline is recomputed each round, and an interrupt
    // or timeout just goes round again.
    const int ready = ::poll(pfds, n, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) {
      failure = ProcessFault{Step::poll, errno};
      break;
    }
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (pfds[i].revents == 0) continue;
      if (pfds[i].fd == exited.get()) {
        child_ended = true;
      } else if (pfds[i].fd == input_write.get()) {
        // A partial write advances written; the rest waits for the next POLLOUT.
        const ssize_t put = ::write(input_write.get(), input->data() + written, input->size() - written);
        if (put > 0) written += static_cast<size_t>(put);
        if (put < 0 && errno == EPIPE) sigpipe.raised();
        // A program that stops reading early ends all the same; its output and exit tell.
        if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input->size()) input_write.reset();
      } else {
        const ssize_t got = ::read(read_end.get(), buf, sizeof buf);
        if (got > 0) {
          // A chunk that would pass max_output cuts the run unkept, so output never exceeds the
          // bound. Example: bound 100000 with 90000 bytes held, a 20000-byte read cuts.
          if (static_cast<size_t>(got) > limits.max_output - run.result.output.size()) {
            run.cut = ProcessCut::output_bound;
            break;
          }
          run.result.output.append(buf, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          output_open = false;
        }
      }
    }
    if (run.cut != ProcessCut::none) break;
  }
  input_write.reset();
  read_end.reset();
  // Whatever the group still runs goes with it; the program itself is reaped below.
  if (failure || run.cut != ProcessCut::none) ::kill(-pid, SIGKILL);

  int status = 0;
  pid_t waited;
  // The child is reaped in every case, retrying when interrupted, so no zombie remains.
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // A poll failure outranks a cut, and a cut run comes back with the output gathered so far but no
  // exit status.
  if (failure) return tl::unexpected<ProcessFault>(*failure);
  if (run.cut != ProcessCut::none) return run;
  if (waited < 0) return fault(Step::wait, errno);
  // A non-zero exit or a signal is recorded, not treated as a fault.
  if (WIFEXITED(status)) run.result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.result.signal = WTERMSIG(status);
  return run;
}

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Fails when the link cannot be read or reads empty; the message carries the error code's text.
  if (ec || exe.empty()) return fail(Error::format("/proc/self/exe: {}", ec.message()));
  return exe;
}

Result<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessLimits& limits) {
  // A path that names nothing fails the spawn the same way; finding that out first spares a
  // child process, which absent probe tools would otherwise cost on every scan.
  if (struct stat st{}; program.find('/') != std::string::npos && ::stat(program.c_str(), &st) != 0 &&
                        (errno == ENOENT || errno == ENOTDIR)) {
    // Only ENOENT and ENOTDIR short-cut, with the same message a failed spawn gives; other stat
    // errors are left to the spawn.
    return fail(spawn_error(program, errno));
  }
  auto run = run_process_detailed(program, args, limits);
  if (!run) {
    switch (run.error().step) {
      case ProcessFault::Step::start: return fail(spawn_error(program, run.error().err));
      case ProcessFault::Step::poll:
        return fail(Error::format("run {}: poll: {}", program, std::strerror(run.error().err)));
      case ProcessFault::Step::wait:
        return fail(Error::format("wait for {}: {}", program, std::strerror(run.error().err)));
    }
  }
  // A cut run is an error here and its partial output is dropped; the message names the deadline
  // in milliseconds or the byte bound.
  switch (run->cut) {
    case ProcessCut::deadline:
      return fail(Error::format("run {}: timed out after {} ms", program, limits.deadline.count()));
    case ProcessCut::output_bound:
      return fail(Error::format("run {}: output over {} bytes", program, limits.max_output));
    case ProcessCut::none: break;
  }
  return std::move(run->result);
}

}  // namespace korvane::util
