#pragma once
// Where C code (GLib, GTK, WebKit, libcurl) or a thread pool calls into ours, no exception may
// pass: it would cross frames that know nothing of it, or end the process from a worker thread.
#include <exception>
#include <string_view>
#include <utility>

namespace korvane::util {

// Logs at warn on the library target: "{what} failed: {message}". Never throws.
void log_escaped(std::string_view what, std::string_view message) noexcept;

// Runs `f`, keeping every exception inside: it is logged (see log_escaped) and false is given.
template <typename F>
bool guard(std::string_view what, F&& f) noexcept {
  try {
    std::forward<F>(f)();
    return true;
  } catch (const std::exception& e) {
    log_escaped(what, e.what());
  } catch (...) {
    log_escaped(what, "an exception of unknown type");
  }
  return false;
}

// The message of the exception being handled; for catch (...) blocks.
std::string_view current_exception_message() noexcept;

}  // namespace korvane::util
