#pragma once
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane::shell {

// Deepest nesting a page's message may have.
inline constexpr size_t kMaxMessageDepth = 128;

// Parses a message a page sent over the bridge: none when it is not JSON, nests deeper than
// kMaxMessageDepth, or repeats a key in any object (a repeated argument would otherwise silently
// keep its last value).
std::optional<nlohmann::json> parse_bridge_message(std::string_view text);

}  // namespace korvane::shell
