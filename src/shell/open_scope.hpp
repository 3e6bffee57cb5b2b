#pragma once
// The addresses a page may ask the desktop to open through the shell facility.
#include <string_view>

namespace korvane::shell {

// The shell facility's scope for opening an address from a page: a lower-case mailto:, tel:,
// http:// or https:// whose first character after the scheme is a Unicode word character, followed
// by at least one more character other than a line feed.
bool shell_scope_allows(std::string_view url);

}  // namespace korvane::shell
