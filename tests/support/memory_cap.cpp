/*
 * Runs a test body in a forked child whose soft RLIMIT_AS is the child's current address space
 * plus `headroom`, and turns how the child ended into a short text for the caller. The parent only
 * waits for the child and reads its status, retrying the wait when a signal interrupts it. The
 * exit codes 0, 1, 3 and 4 chosen in the child are the ones the parent's switch names. A build
 * detected as sanitized at compile time skips all of this and gives no answer.
 */
#include "support/memory_cap.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

namespace korvane::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// This process's address space now, from the first field of /proc/self/statm.
size_t address_space_bytes() {
  unsigned long pages = 0;
  // When the file cannot be opened or its first field not read, `pages` stays 0, so the cap
  // becomes `headroom` alone.
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(pages) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

std::optional<std::string> run_with_memory_cap(size_t headroom, const std::function<bool()>& body) {
  if (kSanitized) return std::nullopt;
  // Flushing every stdio stream before fork keeps buffered output from being written twice, once
  // by each process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    struct rlimit cap {};
    ::getrlimit(RLIMIT_AS, &cap);
    cap.rlim_cur = address_space_bytes() + headroom;
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(3);
    int code = 2;
    try {
      code = body() ? 0 : 1;
    } catch (const std::exception&) {
      code = 4;
    }
    ::_exit(code);
  }
  int status = 0;
  // A signal to the parent can interrupt waitpid; retrying on EINTR keeps the child's status from
  // being lost.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "waitpid failed";
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  switch (WEXITSTATUS(status)) {
    case 0: return std::string("ok");
    case 1: return std::string("false");
    case 3: return std::string("the cap could not be set");
    case 4: return std::string("threw (out of memory?)");
    default: return "exit status " + std::to_string(WEXITSTATUS(status));
  }
}

}  // namespace korvane::testing
