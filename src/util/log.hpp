#pragma once
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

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
// Makes `lg` the logger of `t`: a module loaded at run time, with a copy of this layer of its own,
// takes the program's loggers so that its lines go where the program's go.
void adopt(Target t, std::shared_ptr<spdlog::logger> lg);

template <typename... Args>
void warn(Target t, fmt::format_string<Args...> f, Args&&... args) {
  logger(t)->warn(f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(Target t, fmt::format_string<Args...> f, Args&&... args) {
  logger(t)->info(f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(Target t, fmt::format_string<Args...> f, Args&&... args) {
  logger(t)->debug(f, std::forward<Args>(args)...);
}

}  // namespace korvane::util::log
