#pragma once
// Facility commands a page may reach besides the program's own: their wire names, the check
// against the context's grants, and the scope of the shell facility's open.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.hpp"

namespace korvane::shell {

// Facility commands this host carries out (arguments are JSON object members):
//   event:  listen {event, handler, target?} -> listener id; unlisten {event, eventId};
//           emit {event, payload?}; emit_to {target, event, payload?}. A target is a window label
//           or {"kind": "Any"} / {"kind": ..., "label": L}. The page's callback `handler` is then
//           called through Backend::deliver_event.
//   window: close, hide, show, set_focus, get_all_windows, title, inner_size, is_visible,
//           is_focused, is_resizable, is_closable, is_decorated, is_minimized, is_maximized,
//           is_fullscreen, scale_factor; each takes an optional {label}, else the calling window.
//   os:     platform, version.   app: name, version, identifier.
//   shell:  open {path, with?}: `with` is refused, `path` must pass shell_scope_allows.
// Any other granted facility command is answered "not supported by this host".
//
// Wire prefix of a facility command: "plugin:<facility>|<operation>".
inline constexpr std::string_view kFacilityPrefix = "plugin:";

// "plugin:window|close" -> "window:close" (the grant's name); nullopt for a program command or
// a malformed facility name.
std::optional<std::string> facility_grant_name(std::string_view wire_command);

// True when a grant names the command and the window label, and the page is of the
// application's own origin (or the grant admits any origin).
bool facility_allowed(const std::vector<Grant>& grants, std::string_view grant_name, std::string_view window_label,
                      bool app_origin);

// The shell facility's scope for opening an address from a page: a lower-case mailto:, tel:,
// http:// or https:// whose first character after the scheme is a Unicode word character, followed
// by at least one more character other than a line feed.
bool shell_scope_allows(std::string_view url);

// A page's mailto: link as handed to the mail handler: the address and only its subject, body, cc
// and bcc fields (names in any case, kept as written); a field such as attach= is dropped, and
// so is a fragment. Any other address is returned unchanged.
std::string mailto_for_handler(std::string_view url);

}  // namespace korvane::shell
