#pragma once
// The facility commands a page may reach besides the program's own. The bridge routes a call here
// once its grant allows it (facility_grants.hpp); shell:open also keeps to its scope
// (open_scope.hpp).
#include "shell/facility_grants.hpp"
#include "shell/open_scope.hpp"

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

}  // namespace korvane::shell
