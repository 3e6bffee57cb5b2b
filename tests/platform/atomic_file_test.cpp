#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/memory_cap.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

// This executable's fsync stands in for the C library's (the product code is linked in
// statically), so a test can make the sync of a directory fail as some file systems do.
static std::atomic<bool> g_fail_directory_sync{false};
static std::atomic<bool> g_fail_file_sync{false};
extern "C" int fsync(int fd) {
  struct stat st {};
  if (g_fail_directory_sync && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  if (g_fail_file_sync && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

// Attempts at a lock that were refused because another description holds it, so a test can wait
// until a save is waiting for the lock.
static std::atomic<int> g_refused_locks{0};
extern "C" int flock(int fd, int operation) {
  const int r = static_cast<int>(::syscall(SYS_flock, fd, operation));
  if (r != 0 && errno == EWOULDBLOCK) ++g_refused_locks;
  return r;
}

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using korvane::testing::TempDir;

std::string slurp(const fs::path& p) {
  auto text = read_file(p, size_t{1} << 20);
  return text ? *text : std::string("<unreadable>");
}

// Whatever is planted where the temporary file goes is unlinked, never followed or opened, and
// the save goes on; nothing outside the data directory is written.
TEST(ReplaceFile, APlantedTemporaryIsRemovedAndTheSaveGoesOn) {
  enum class Plant { Symlink, DanglingSymlink, HardLink, Fifo };
  for (Plant plant : {Plant::Symlink, Plant::DanglingSymlink, Plant::HardLink, Plant::Fifo}) {
    SCOPED_TRACE(static_cast<int>(plant));
    TempDir outside;
    TempDir data;
    const fs::path victim = outside.write("victim", "precious");
    const fs::path target = data.path() / "agent_state.json";
    const fs::path tmp = data.path() / "agent_state.json.tmp";
    ASSERT_TRUE(replace_file(target, "old"));
    switch (plant) {
      case Plant::Symlink: fs::create_symlink(victim, tmp); break;
      case Plant::DanglingSymlink: fs::create_symlink(outside.path() / "created", tmp); break;
      case Plant::HardLink: fs::create_hard_link(victim, tmp); break;
      case Plant::Fifo: ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0); break;
    }
    // A FIFO opened for writing without O_NONBLOCK would wait for a reader for ever.
    auto saving = std::async(std::launch::async, [&] { return replace_file(target, "new"); });
    if (saving.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Unblock a writer that is waiting on the FIFO.
      int fd = ::open(tmp.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      saving.wait();
      FAIL() << "the save waited on what was planted";
    }
    auto saved = saving.get();
    ASSERT_TRUE(saved) << saved.error().chain();
    EXPECT_EQ(slurp(target), "new");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    EXPECT_EQ(slurp(victim), "precious");
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_FALSE(fs::exists(outside.path() / "created"));
  }
}

// Write failures of the temporary file, as a full disk or an I/O error gives them.
TEST(ReplaceFile, AFailedWriteLeavesNoTemporaryBehind) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> restore;
  };
  struct rlimit saved_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  const Case cases[] = {
      // The first byte is refused, leaving an empty file behind.
      {"no room for a byte",
       [] {
         ::signal(SIGXFSZ, SIG_IGN);
         struct rlimit none {
           0, RLIM_INFINITY
         };
         ::setrlimit(RLIMIT_FSIZE, &none);
       },
       [&] {
         ::setrlimit(RLIMIT_FSIZE, &saved_limit);
         ::signal(SIGXFSZ, SIG_DFL);
       }},
      {"the file's sync fails", [] { g_fail_file_sync = true; }, [] { g_fail_file_sync = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir data;
    const fs::path target = data.path() / "agent_state.json";
    const fs::path tmp = data.path() / "agent_state.json.tmp";
    ASSERT_TRUE(replace_file(target, "old"));
    c.arrange();
    auto saved = replace_file(target, "new");
    c.restore();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().outermost(), "write " + tmp.string());
    EXPECT_EQ(slurp(target), "old");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    // Nothing is left in the way of the next save.
    ASSERT_TRUE(replace_file(target, "newer"));
    EXPECT_EQ(slurp(target), "newer");
  }
}

TEST(ReplaceFile, AStaleTemporaryFileOfOursIsReplaced) {
  TempDir data;
  const fs::path target = data.path() / "org_config.json";
  const fs::path tmp = data.path() / "org_config.json.tmp";
  data.write("org_config.json.tmp", std::string(100000, 'z'));
  fs::permissions(tmp, fs::perms::all);
  ASSERT_TRUE(replace_file(target, "fresh"));
  EXPECT_EQ(slurp(target), "fresh");
  EXPECT_FALSE(fs::exists(tmp));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ReplaceFile, ADirectorySyncThatCannotBeDoneIsNoFailure) {
  TempDir data;
  const fs::path target = data.path() / "consent.json";
  g_fail_directory_sync = true;
  auto saved = replace_file(target, "new");
  g_fail_directory_sync = false;
  EXPECT_TRUE(saved) << saved.error().chain();
  EXPECT_EQ(slurp(target), "new");
}

// A second copy of the program, a backup tool: anything holding the data directory's lock.
TEST(ReplaceFile, ADataDirectoryLockedElsewhereIsWaitedForWithinBounds) {
  TempDir data;
  const fs::path target = data.path() / "agent_state.json";
  ASSERT_TRUE(replace_file(target, "old"));
  // Another open description of the directory conflicts as another process's would.
  const int holder = ::open(data.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  auto saving = std::async(std::launch::async, [&] { return replace_file(target, "new"); });
  if (saving.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ::close(holder);
    saving.wait();
    FAIL() << "the save waited for the lock without bound";
  }
  auto saved = saving.get();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().chain(), "write " + target.string() + ": the data directory is locked by another process");
  EXPECT_EQ(slurp(target), "old");
  EXPECT_FALSE(fs::exists(fs::symlink_status(data.path() / "agent_state.json.tmp")));

  // A lock given up while the save waits is taken, and the save goes on.
  const int refused_before = g_refused_locks;
  auto waiting = std::async(std::launch::async, [&] { return replace_file(target, "new"); });
  const bool waits = korvane::testing::wait_until([&] { return g_refused_locks > refused_before; });
  ::close(holder);
  ASSERT_TRUE(waits) << "the save never found the lock held";
  auto later = waiting.get();
  ASSERT_TRUE(later) << later.error().chain();
  EXPECT_EQ(slurp(target), "new");
}

// Files the agent did not write itself are read up to a bound: a file that says it is larger is
// refused before anything is read, and one that says nothing of its size (or grows) is refused
// once one byte more than the bound has arrived.
TEST(ReadFile, NeverTakesMoreThanItsBound) {
  TempDir dir;
  const fs::path exact = dir.write("exact", std::string(100, 'x'));
  struct Case {
    const char* what;
    fs::path path;
    size_t max_bytes;
    bool readable;
  };
  const Case cases[] = {
      {"exactly the bound", exact, 100, true},
      {"one byte over the bound", exact, 99, false},
      {"empty, bound zero", dir.write("empty", ""), 0, true},
      // Its size reads as zero, its content is some hundreds of bytes.
      {"a file whose size says nothing", "/proc/self/status", 64, false},
      {"the same within its bound", "/proc/self/status", 1 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto text = read_file(c.path, c.max_bytes);
    ASSERT_EQ(text.has_value(), c.readable) << (text ? "" : text.error().chain());
    if (text) {
      EXPECT_LE(text->size(), c.max_bytes);
    } else {
      EXPECT_EQ(text.error().chain(), "read " + c.path.string() + ": read: File too large");
    }
  }
}

TEST(ReadFile, ALargeSparseFileIsRefusedBeforeItIsRead) {
  TempDir dir;
  const fs::path sparse = dir.write("sparse", "");
  // Three gibibytes that cost no disk; a reader that reserved or read them would need as much memory.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{3} << 30), 0);
  auto outcome = korvane::testing::run_with_memory_cap(size_t{256} << 20, [&] {
    auto text = read_file(sparse, (size_t{3} << 30) - 1);
    return !text && text.error().chain() == "read " + sparse.string() + ": read: File too large";
  });
  if (!outcome) GTEST_SKIP() << "no memory cap under a sanitizer";
  EXPECT_EQ(*outcome, "ok");
}

// Content of save `i` of writer `w`: long enough that a torn write shows, with its own length.
std::string content_for(int w, int i) {
  const std::string body(20000 + (i * 997 + w * 131) % 40000, static_cast<char>('a' + w));
  return "{\"w\":" + std::to_string(w) + ",\"i\":" + std::to_string(i) + ",\"n\":" + std::to_string(body.size()) +
         ",\"b\":\"" + body + "\"}";
}

bool whole(const std::string& text) {
  // Parses back the header and checks the body matches it exactly.
  int w = -1, i = -1;
  size_t n = 0;
  if (std::sscanf(text.c_str(), "{\"w\":%d,\"i\":%d,\"n\":%zu", &w, &i, &n) != 3) return false;
  return w >= 0 && i >= 0 && text == content_for(w, i);
}

// Two running copies of the agent save the same file; a third process reads it throughout.
TEST(ReplaceFile, TwoProcessesSavingNeverTearTheFile) {
  TempDir data;
  const fs::path target = data.path() / "agent_state.json";
  ASSERT_TRUE(replace_file(target, content_for(0, 0)));
  constexpr int kSaves = 300;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    ASSERT_NE(writers[w], -1);
    if (writers[w] == 0) {
      int failures = 0;
      for (int i = 1; i <= kSaves; ++i) failures += replace_file(target, content_for(w, i)) ? 0 : 1;
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  size_t reads = 0, bad = 0;
  std::string first_bad;
  int running = 2, exit_ok = 0;
  while (running > 0) {
    auto text = read_file(target, size_t{1} << 20);
    ++reads;
    if (!text || !whole(*text)) {
      if (bad++ == 0) first_bad = text ? text->substr(0, 60) + "… (" + std::to_string(text->size()) + " bytes)" : "";
    }
    for (pid_t& pid : writers) {
      int status = 0;
      if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        --running;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++exit_ok;
      }
    }
  }
  EXPECT_EQ(bad, 0u) << "of " << reads << " reads; first: " << first_bad;
  EXPECT_EQ(exit_ok, 2) << "a writer's save failed";
  EXPECT_TRUE(whole(slurp(target)));
}

}  // namespace
}  // namespace korvane::platform
