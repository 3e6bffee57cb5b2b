/*
 * Turns a facility command's wire name into its grant name and checks that name against the
 * context's grants. A caller converts first; a nullopt means the command is not a facility
 * command. The grant name then has to match a grant that also admits the window and the origin.
 */
#include "shell/facility_grants.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace korvane::shell {

std::optional<std::string> facility_grant_name(std::string_view wire) {
  if (wire.substr(0, kFacilityPrefix.size()) != kFacilityPrefix) return std::nullopt;
  auto rest = wire.substr(kFacilityPrefix.size());
  auto bar = rest.find('|');
  // A missing bar, an empty facility or an empty operation are refused: "plugin:window",
  // "plugin:|close" and "plugin:window|" all give nullopt.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  auto facility = rest.substr(0, bar);
  auto op = rest.substr(bar + 1);
  if (op.find('|') != std::string_view::npos) return std::nullopt;
  return fmt::format("{}:{}", facility, op);
}

bool facility_allowed(const std::vector<Grant>& grants, std::string_view grant_name, std::string_view window_label,
                      bool app_origin) {
  return std::any_of(grants.begin(), grants.end(), [&](const Grant& g) {
    if (g.command != grant_name) return false;
    if (g.local_only && !app_origin) return false;
    // The label must appear exactly in the grant's window list, so a grant with an empty list
    // admits no window.
    return std::find(g.windows.begin(), g.windows.end(), window_label) != g.windows.end();
  });
}

}  // namespace korvane::shell
