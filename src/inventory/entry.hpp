#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"

namespace korvane::inventory {

// The second dot-separated part of a bundle identifier with its first character upper-cased by
// full case mapping; "—" when there is no second part or it is empty.
std::string vendor_for(std::string_view bundle_id);

// "%Y-%m-%d" of the UTC day holding a creation time in Unix seconds; times before 1970 count as
// 1970-01-01, and an unknown time or a year past 9999 gives "1970-01-01".
std::string install_date_for(std::optional<int64_t> birth_seconds);

// The text after the last "." of a file name; none when there is no dot or the only dot leads.
std::optional<std::string_view> file_extension(std::string_view name);
// The file name without its last extension (the whole name when it has none).
std::string_view file_stem(std::string_view name);

// Stable sort by the full lower-cased name, compared byte-wise. Returns the lower-cased names in
// the new order, for a caller that looks at them next.
std::vector<std::string> sort_by_name(std::vector<config::SoftwareEntry>& entries);

}  // namespace korvane::inventory
