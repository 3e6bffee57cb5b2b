#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "korvane/build_settings.hpp"
#include "shell/app_context.hpp"

namespace korvane::context {

inline constexpr const char* kProductName = build::kProductName;
inline constexpr char kTrayId[] = "main";

// MAJOR.MINOR.PATCH, decimal without leading zeros; nullopt for anything else (a pre-release or
// build suffix included, which the package information cannot carry).
constexpr std::optional<shell::SemVer> parse_semver(std::string_view text) {
  shell::SemVer v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  size_t pos = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const size_t start = pos;
    uint64_t n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
      if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
      ++pos;
    }
    if (pos == start || (pos - start > 1 && text[start] == '0')) return std::nullopt;
    *parts[i] = n;
  }
  if (pos != text.size()) return std::nullopt;
  return v;
}

// The policy sent with every HTML page; `backend_origin` is the default backend origin.
std::string content_security_policy(std::string_view backend_origin);

// The facility commands a page may invoke, one grant per command, for the windows "consent"
// and "main", from local content only.
std::vector<shell::Grant> window_grants();

// The table of the page files embedded at build time.
const shell::AssetTable& embedded_assets();

// The whole application context over `assets`.
shell::AppContext build_app_context(const shell::AssetTable& assets);

enum class BuildFailure { ThreadNotCreated, BuilderFailed };

// Runs `build` on a thread of its own, named "app-context", with a stack of `stack_bytes`, and
// waits for it. An exception escaping `build` is BuilderFailed.
tl::expected<shell::AppContext, BuildFailure> build_on_thread(const std::function<shell::AppContext()>& build,
                                                              size_t stack_bytes);

inline constexpr size_t kContextStackBytes = size_t{8} * 1024 * 1024;

// Start-up's way to the context: build_app_context(embedded_assets()) on an 8 MiB stack. When
// that fails the process ends with exit code 101, after the line "unable to create thread with
// 8MiB stack" when the thread cannot be made.
shell::AppContext build_on_large_stack();
// The end of build_on_large_stack: the context, or the process ends as described there.
shell::AppContext context_or_exit(tl::expected<shell::AppContext, BuildFailure> built);

}  // namespace korvane::context
