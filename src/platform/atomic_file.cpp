#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace korvane::platform {
namespace {

// How long a save waits for another process to give up the data directory's lock, and how often
// it looks meanwhile.
constexpr auto kLockWait = std::chrono::seconds(2);
constexpr auto kLockPoll = std::chrono::milliseconds(20);

util::Error sys_error(const char* what, int err) {
  return util::Error::format("{}: {}", what, std::strerror(err));
}

// Writes all of `text`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view text, int& err) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

util::Status write_temporary(const std::filesystem::path& tmp, std::string_view text) {
  // Whatever is at the temporary path goes: a stale temporary of an earlier save, or something
  // planted there. unlink never follows a link, never opens a FIFO and leaves the file of another
  // link alone; only a directory (or a refusal) stays and fails the save.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return util::fail(sys_error("remove", errno));
  // Created afresh: whatever is planted between the removal and here makes the open fail rather
  // than be followed or waited on.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return util::fail(sys_error("open", errno));
  int err = 0;
  util::Error failure;
  bool ok = true;
  if (!write_all(fd, text, err)) {
    failure = sys_error("write", err);
    ok = false;
  } else if (::fsync(fd) != 0) {
    failure = sys_error("fsync", errno);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    failure = sys_error("close", errno);
    ok = false;
  }
  if (!ok) {
    // Not left for the next save: after a full disk an empty file would lie there meanwhile.
    (void)::unlink(tmp.c_str());
    return util::fail(std::move(failure));
  }
  return {};
}

// The saves of this process into one directory, taken one at a time before its flock, so the
// lock is only ever waited for while another process holds it. Never freed, so a detached task
// still saving at exit finds its mutex.
std::mutex& directory_mutex(const struct stat& dir) {
  static auto* registry_mu = new std::mutex();
  static auto* mutexes = new std::map<std::pair<dev_t, ino_t>, std::unique_ptr<std::mutex>>();
  std::lock_guard lock(*registry_mu);
  auto& mu = (*mutexes)[{dir.st_dev, dir.st_ino}];
  if (!mu) mu = std::make_unique<std::mutex>();
  return *mu;
}

// The data directory held open and locked for one save. The lock (flock on the directory itself,
// so no lock file is added) keeps the saves of two running copies of the program apart; without a
// descriptor or a lock the save goes on as it would with a single copy. Another process holding
// it is waited for a short while only: the main thread saves too, and must not freeze with it.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::filesystem::path& dir)
      : fd_(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) == 0) in_process_ = std::unique_lock(directory_mutex(st));
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return;
      if (std::chrono::steady_clock::now() >= deadline) {
        held_elsewhere_ = true;
        return;
      }
      std::this_thread::sleep_for(kLockPoll);
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // Another process kept the lock for the whole wait.
  [[nodiscard]] bool held_elsewhere() const { return held_elsewhere_; }

  // Makes the rename durable. Best effort: the new content is in place either way.
  void sync() const {
    if (fd_ >= 0) (void)::fsync(fd_);
  }

 private:
  int fd_;
  std::unique_lock<std::mutex> in_process_;
  bool held_elsewhere_ = false;
};

}  // namespace

util::Status check_fits(const std::filesystem::path& target, std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return {};
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  return util::fail(
      util::Error::format("the text is {} bytes, more than the {} bytes the file may hold", text.size(), max_bytes)
          .context(fmt::format("write {}", tmp.string())));
}

util::Status replace_file(const std::filesystem::path& target, std::string_view text, size_t max_bytes) {
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  KORVANE_CHECK(check_fits(target, text, max_bytes));
  DirectoryLock lock(target.parent_path());
  if (lock.held_elsewhere()) {
    return util::fail(util::Error("the data directory is locked by another process")
                          .context(fmt::format("write {}", target.string())));
  }
  if (auto w = write_temporary(tmp, text); !w) {
    return util::fail(std::move(w.error()).context(fmt::format("write {}", tmp.string())));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    return util::fail(sys_error("rename", errno).context(fmt::format("rename to {}", target.string())));
  }
  lock.sync();
  return {};
}

util::Result<std::string> read_file(const std::filesystem::path& path, size_t max_bytes) {
  auto failed = [&](const char* what, int err) {
    return util::fail(sys_error(what, err).context(fmt::format("read {}", path.string())));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed("open", errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed("open", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  // Refused by its size before anything is read or reserved; a file that grows meanwhile, or
  // whose size says nothing (/proc), is refused once one byte more than the bound has arrived.
  if (st.st_size < 0 || static_cast<uintmax_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return failed("read", EFBIG);
  }
  const size_t limit = max_bytes < SIZE_MAX ? max_bytes + 1 : SIZE_MAX;
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return failed("read", err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (out.size() > max_bytes) return failed("read", EFBIG);
  return out;
}

}  // namespace korvane::platform
