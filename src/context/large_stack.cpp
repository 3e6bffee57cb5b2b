/*
 * Runs a context builder on a dedicated POSIX thread with a chosen stack size and waits for it to
 * finish. ThreadJob carries the builder in and the result out, and an exception inside the builder
 * becomes an empty result. The caller tells a thread that could not start apart from a builder
 * that failed. Start-up reaches it through build_on_large_stack, and context_or_exit turns either
 * failure into a message on stderr and exit code 101.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "context/context.hpp"

namespace korvane::context {

namespace {

struct ThreadJob {
  const std::function<shell::AppContext()>* build;
  std::optional<shell::AppContext> result;
};

void* run_job(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  // Runs on the new thread itself, so the name applies to that thread.
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->result = (*job->build)();
  } catch (...) {
    // Any exception is swallowed here, so nothing escapes the thread function. The empty result is
    // later reported as BuilderFailed.
    job->result.reset();
  }
  return nullptr;
}

}  // namespace

tl::expected<shell::AppContext, BuildFailure> build_on_thread(const std::function<shell::AppContext()>& build,
                                                              size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return tl::unexpected(BuildFailure::ThreadNotCreated);
  ThreadJob job{&build, std::nullopt};
  pthread_t thread;
  const bool created =
      pthread_attr_setstacksize(&attr, stack_bytes) == 0 && pthread_create(&thread, &attr, run_job, &job) == 0;
  // Released on every path once creation has been attempted.
  pthread_attr_destroy(&attr);
  if (!created) return tl::unexpected(BuildFailure::ThreadNotCreated);
  // The job lives on this function's stack, so the join must finish before job.result is read or
  // the function returns.
  pthread_join(thread, nullptr);
  if (!job.result) return tl::unexpected(BuildFailure::BuilderFailed);
  return std::move(*job.result);
}

shell::AppContext build_on_large_stack() {
  return context_or_exit(build_on_thread([] { return build_app_context(embedded_assets()); }, kContextStackBytes));
}

shell::AppContext context_or_exit(tl::expected<shell::AppContext, BuildFailure> built) {
  if (built) return std::move(*built);
  std::fputs(built.error() == BuildFailure::ThreadNotCreated
                 ? "unable to create thread with 8MiB stack\n"
                 : "the generated application context failed during creation\n",
             stderr);
  // Exits immediately, without returning to the caller.
  std::exit(101);
}

}  // namespace korvane::context
