#pragma once
#include <string>
#include <string_view>

namespace korvane::util {

// Full Unicode lower-casing of a whole text (root locale), final sigma included.
std::string to_lower_full(std::string_view utf8);
// Full upper-casing of the first character only (ß gives SS); the rest is copied unchanged.
std::string upper_first_full(std::string_view utf8);
// Removes characters with the White_Space property from both ends.
std::string trim_white_space(std::string_view utf8);
bool is_valid_utf8(std::string_view bytes);
// True when the text holds a control character (C0, DEL, C1) or a character with the White_Space
// property anywhere, or is not valid UTF-8.
bool holds_control_or_white_space(std::string_view utf8);
// Decodes bytes as UTF-8, each maximal invalid subpart becoming U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace korvane::util
