#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <spdlog/spdlog.h>

namespace korvane::util {

// Text from outside (a backend's reply, a pushed name, a page's message, a path) as it goes into a
// log message: control characters, line and paragraph separators and bidi controls escaped as
// \r, \n, \t or \u001b, a byte that is not UTF-8 as \xff, a backslash doubled. One message then
// stays one line and cannot drive the terminal.
std::string escape_for_log(std::string_view text);

// Characters of an outside text that a log line shows; a backend may send megabytes.
inline constexpr size_t kLoggedTextChars = 300;

// Outside text cut for a log message: a longer one keeps its first kLoggedTextChars characters
// (never part of one; a byte that is not UTF-8 counts as one) followed by "… (N bytes)", N its
// whole length.
std::string cut_for_log(std::string_view text);

}  // namespace korvane::util

namespace korvane::util::log {

// The program's three log targets.
enum class Target { Lib, Telemetry, Commands };

inline constexpr std::string_view kLibTarget = "korvane_agent_lib";
inline constexpr std::string_view kTelemetryTarget = "korvane_agent_lib::telemetry";
inline constexpr std::string_view kCommandsTarget = "korvane_agent_lib::commands";

enum class Style { Auto, Always, Never };

// Sets up the three loggers on one standard-error sink from KORVANE_LOG and KORVANE_LOG_STYLE.
// With KORVANE_LOG unset only errors print.
void init_from_env();
// The same with the values given; `sink` replaces standard error (tests).
void init(std::string_view filter, Style style, std::shared_ptr<spdlog::sinks::sink> sink = nullptr);

// Level a target gets under a filter text ("level" or "target=level,..." with target-prefix matching).
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target);
Style parse_style(std::string_view text);

// A shared handle, so a later init() never pulls a logger from under a caller.
std::shared_ptr<spdlog::logger> logger(Target t);

namespace detail {
// A text argument is outside text as far as the facade knows: escaped. Numbers pass as they are.
template <typename T>
decltype(auto) loggable(T&& value) {
  if constexpr (std::is_convertible_v<const std::decay_t<T>&, std::string_view>)
    return escape_for_log(std::string_view(value));
  else
    return std::forward<T>(value);
}

template <typename... Args>
void write(Target t, spdlog::level::level_enum level, fmt::format_string<Args...> f, Args&&... args) {
  auto lg = logger(t);
  if (!lg->should_log(level)) return;
  lg->log(level, fmt::runtime(fmt::string_view(f)), loggable(std::forward<Args>(args))...);
}
}  // namespace detail

// The message text is the program's own and is written as it stands; every text argument goes
// through escape_for_log.
template <typename... Args>
void warn(Target t, fmt::format_string<Args...> f, Args&&... args) {
  detail::write(t, spdlog::level::warn, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(Target t, fmt::format_string<Args...> f, Args&&... args) {
  detail::write(t, spdlog::level::info, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(Target t, fmt::format_string<Args...> f, Args&&... args) {
  detail::write(t, spdlog::level::debug, f, std::forward<Args>(args)...);
}

}  // namespace korvane::util::log
