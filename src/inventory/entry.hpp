#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"

namespace korvane::inventory {

// Returns the vendor named by a bundle identifier: its second dot-separated part with the first
// character upper-cased by full case mapping, or "—" when there is no second part or it is empty.
std::string vendor_for(std::string_view bundle_id);

// Returns the "%Y-%m-%d" date of the UTC day holding a creation time in Unix seconds. Times before
// 1970, an unknown time and a year past 9999 all give "1970-01-01".
std::string install_date_for(std::optional<int64_t> birth_seconds);

// Returns the text after the last "." of a file name; none when there is no dot or the only dot
// leads.
std::optional<std::string_view> file_extension(std::string_view name);
// Returns the file name without its last extension (the whole name when it has none).
std::string_view file_stem(std::string_view name);

// Sorts stably by the full lower-cased name, compared byte-wise. Returns the lower-cased names in
// the new order, for a caller that looks at them next.
std::vector<std::string> sort_by_name(std::vector<config::SoftwareEntry>& entries);

}  // namespace korvane::inventory
