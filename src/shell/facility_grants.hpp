#pragma once
// Which facility commands a page may call: their wire names and the check against the context's
// grants.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"

namespace korvane::shell {

// Wire prefix of a facility command: "plugin:<facility>|<operation>".
inline constexpr std::string_view kFacilityPrefix = "plugin:";

// Returns the grant name of a facility command's wire name ("plugin:window|close" gives
// "window:close"); nullopt for a program command or a malformed facility name.
std::optional<std::string> facility_grant_name(std::string_view wire_command);

// True when a grant names the command and the window label, and the page is of the
// application's own origin (or the grant admits any origin).
bool facility_allowed(const std::vector<Grant>& grants, std::string_view grant_name, std::string_view window_label,
                      bool app_origin);

}  // namespace korvane::shell
