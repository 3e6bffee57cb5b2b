/*
 * Prepares outside text for log lines and builds the three loggers. escape_for_log and cut_for_log
 * walk text one code point at a time with ICU's U8_NEXT. level_for turns a filter text into one
 * level per target; init makes a logger per target over one shared sink and stores them in a
 * mutex-guarded registry indexed by the Target value. logger() hands out those handles, setting
 * everything up from the environment on a first call before any init.
 */
#include "util/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <unicode/utf8.h>

#include "util/unicode.hpp"

namespace korvane::util {

namespace {

// Characters that move the cursor, end a line or reorder what a terminal shows.
bool needs_escape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 || cp == 0x061c || cp == 0x200e ||
         cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string escape_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    const int32_t start = i;
    UChar32 cp = 0;
    // U8_NEXT advances i past one code point, or past an ill-formed sequence with cp set negative,
    // so start..i spans exactly the bytes just read.
    U8_NEXT(s, i, len, cp);
    if (cp < 0) {
      // Each byte of an ill-formed sequence on its own.
      for (int32_t k = start; k < i; ++k) out += fmt::format("\\x{:02x}", s[k]);
      continue;
    }
    if (cp == '\\')
      out += "\\\\";
    else if (cp == '\r')
      out += "\\r";
    else if (cp == '\n')
      out += "\\n";
    else if (cp == '\t')
      out += "\\t";
    else if (needs_escape(static_cast<char32_t>(cp)))
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
    else
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

std::string cut_for_log(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // U8_NEXT indexes with int32_t, so the walk is held to that range; the comparison below still
  // uses the full size.
  const auto len = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t end = 0;
  // Each step takes one whole code point or one ill-formed sequence, so the cut never splits a
  // character. Example: 400 ASCII bytes stop at end 300 and give the first 300 bytes, the marker
  // and "(400 bytes)".
  for (size_t chars = 0; chars < kLoggedTextChars && end < len; ++chars) {
    UChar32 cp = 0;
    U8_NEXT(s, end, len, cp);
  }
  if (static_cast<size_t>(end) >= text.size()) return std::string(text);
  return fmt::format("{}\xe2\x80\xa6 ({} bytes)", text.substr(0, static_cast<size_t>(end)), text.size());
}

}  // namespace korvane::util

namespace korvane::util::log {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Case-insensitive; `out` is written only when true is returned, and "warning" is accepted beside
// "warn".
bool parse_level(std::string_view text, spdlog::level::level_enum& out) {
  const std::string t = lower(text);
  if (t == "off")
    out = spdlog::level::off;
  else if (t == "error")
    out = spdlog::level::err;
  else if (t == "warn" || t == "warning")
    out = spdlog::level::warn;
  else if (t == "info")
    out = spdlog::level::info;
  else if (t == "debug")
    out = spdlog::level::debug;
  else if (t == "trace")
    out = spdlog::level::trace;
  else
    return false;
  return true;
}

// Upper-case level names padded to five characters, as terminal users of such agents expect.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's level order (trace, debug, info, warn, err, critical, off), so critical
    // also shows as ERROR.
    static constexpr std::string_view names[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "ERROR", "OFF  "};
    auto n = names[static_cast<int>(msg.level)];
    dest.append(n.data(), n.data() + n.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

struct Registry {
  std::mutex mu;
  // One per Target, indexed by its underlying value; empty until init runs.
  std::shared_ptr<spdlog::logger> loggers[3];
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string_view target_name(Target t) {
  switch (t) {
    case Target::Lib: return kLibTarget;
    case Target::Telemetry: return kTelemetryTarget;
    case Target::Commands: return kCommandsTarget;
  }
  return kLibTarget;
}

}  // namespace

// Parts between commas are trimmed and empty ones skipped. A bare level sets the fallback, the
// last winning; "name=level", or a bare name meaning trace, applies to any target starting with
// name, the longest match winning and a later part winning a tie. Parts whose level does not parse
// are ignored.
spdlog::level::level_enum level_for(std::string_view filter, std::string_view target) {
  spdlog::level::level_enum global = spdlog::level::err;
  size_t best_len = 0;
  bool have_best = false;
  spdlog::level::level_enum best = spdlog::level::err;
  size_t start = 0;
  const std::string f(filter);
  // Runs once past the last comma so the final part is read; an empty filter gives one empty part
  // and the error level.
  while (start <= f.size()) {
    size_t comma = f.find(',', start);
    if (comma == std::string::npos) comma = f.size();
    const std::string part = trim_white_space(std::string_view(f).substr(start, comma - start));
    start = comma + 1;
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    spdlog::level::level_enum lvl;
    if (eq == std::string::npos) {
      if (parse_level(part, lvl)) {
        global = lvl;
        continue;
      }
      // A bare name enables everything for that target.
      if (target.substr(0, part.size()) == part && (!have_best || part.size() >= best_len)) {
        best = spdlog::level::trace;
        best_len = part.size();
        have_best = true;
      }
      continue;
    }
    const std::string name = trim_white_space(std::string_view(part).substr(0, eq));
    if (!parse_level(trim_white_space(std::string_view(part).substr(eq + 1)), lvl)) continue;
    if (target.substr(0, name.size()) == name && (!have_best || name.size() >= best_len)) {
      best = lvl;
      best_len = name.size();
      have_best = true;
    }
  }
  // Example: "warn,korvane_agent_lib=info,korvane_agent_lib::commands=debug" gives debug to the
  // commands target and info to the other two; warn applies only where no name matches.
  return have_best ? best : global;
}

Style parse_style(std::string_view text) {
  const std::string t = lower(trim_white_space(text));
  if (t == "always") return Style::Always;
  if (t == "never") return Style::Never;
  // Anything else, an empty text included, means Auto.
  return Style::Auto;
}

void init(std::string_view filter, Style style, std::shared_ptr<spdlog::sinks::sink> sink) {
  if (!sink) {
    auto color = style == Style::Always  ? spdlog::color_mode::always
                 : style == Style::Never ? spdlog::color_mode::never
                                         : spdlog::color_mode::automatic;
    sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(color);
  }
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // Timestamps are UTC; %^ and %$ bound the coloured span, here the level from the '*' flag, and
  // %n prints the target name.
  formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%dT%H:%M:%SZ %^%*%$ %n] %v");
  sink->set_formatter(std::move(formatter));
  // The sink passes everything, so each logger's own level is the only filter.
  sink->set_level(spdlog::level::trace);

  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Loggers are replaced whole under the lock; handles already given out keep their old logger
  // alive.
  for (int i = 0; i < 3; ++i) {
    const auto name = target_name(static_cast<Target>(i));
    auto lg = std::make_shared<spdlog::logger>(std::string(name), sink);
    lg->set_level(level_for(filter, name));
    lg->flush_on(spdlog::level::trace);
    r.loggers[i] = std::move(lg);
  }
}

void init_from_env() {
  const char* filter = std::getenv("KORVANE_LOG");
  const char* style = std::getenv("KORVANE_LOG_STYLE");
  init(filter ? filter : "", parse_style(style ? style : "auto"));
}

std::shared_ptr<spdlog::logger> logger(Target t) {
  auto& r = registry();
  {
    std::lock_guard lock(r.mu);
    if (auto lg = r.loggers[static_cast<int>(t)]) return lg;
  }
  // Runs without the lock because init takes it itself; two threads arriving here may both
  // initialise, and the last init's loggers stay.
  init_from_env();
  std::lock_guard lock(r.mu);
  return r.loggers[static_cast<int>(t)];
}

}  // namespace korvane::util::log
