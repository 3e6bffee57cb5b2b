/*
 * Turns the fixed table of "<facility>:<operation>" command names into the grant list given to the
 * page windows. Every name becomes one grant covering both the "consent" and "main" windows, with
 * the same trailing flag, in table order. The list is built afresh on each call and is not
 * deduplicated, so a name repeated in the table would appear twice. build_app_context stores the
 * result as the context's grants.
 */
#include <string_view>

#include "context/context.hpp"

namespace korvane::context {

namespace {

// Facility commands granted alike to both windows, "<facility>:<operation>". Where a facility's
// default set and a single grant name the same operation (event emit and listen, the tray
// operations), it is listed once: a second grant with the same terms would add nothing.
constexpr std::string_view kGrantedCommands[] = {
    "window:activity_name",
    "window:available_monitors",
    "window:current_monitor",
    "window:cursor_position",
    "window:get_all_windows",
    "window:inner_position",
    "window:inner_size",
    "window:internal_toggle_maximize",
    "window:is_always_on_top",
    "window:is_closable",
    "window:is_decorated",
    "window:is_enabled",
    "window:is_focused",
    "window:is_fullscreen",
    "window:is_maximizable",
    "window:is_maximized",
    "window:is_minimizable",
    "window:is_minimized",
    "window:is_resizable",
    "window:is_visible",
    "window:monitor_from_point",
    "window:outer_position",
    "window:outer_size",
    "window:primary_monitor",
    "window:scale_factor",
    "window:scene_identifier",
    "window:theme",
    "window:title",
    "window:close",
    "window:hide",
    "window:show",
    "window:set_focus",

    "webview:get_all_webviews",
    "webview:internal_toggle_devtools",
    "webview:webview_position",
    "webview:webview_size",
    "webview:create_webview_window",

    "tray:get_by_id",
    "tray:new",
    "tray:remove_by_id",
    "tray:set_icon",
    "tray:set_icon_as_template",
    "tray:set_icon_with_as_template",
    "tray:set_menu",
    "tray:set_show_menu_on_left_click",
    "tray:set_temp_dir_path",
    "tray:set_title",
    "tray:set_tooltip",
    "tray:set_visible",

    "menu:append",
    "menu:create_default",
    "menu:get",
    "menu:insert",
    "menu:is_checked",
    "menu:is_enabled",
    "menu:items",
    "menu:new",
    "menu:popup",
    "menu:prepend",
    "menu:remove",
    "menu:remove_at",
    "menu:set_accelerator",
    "menu:set_as_app_menu",
    "menu:set_as_help_menu_for_nsapp",
    "menu:set_as_window_menu",
    "menu:set_as_windows_menu_for_nsapp",
    "menu:set_checked",
    "menu:set_enabled",
    "menu:set_icon",
    "menu:set_text",
    "menu:text",

    "event:emit",
    "event:emit_to",
    "event:listen",
    "event:unlisten",

    "image:from_bytes",
    "image:from_path",
    "image:new",
    "image:rgba",
    "image:size",

    "path:basename",
    "path:dirname",
    "path:extname",
    "path:is_absolute",
    "path:join",
    "path:normalize",
    "path:resolve",
    "path:resolve_directory",

    "resources:close",

    "app:bundle_type",
    "app:identifier",
    "app:name",
    "app:version",
    "app:supports_multiple_windows",
    "app:register_listener",
    "app:remove_listener",
    "app:framework_version",

    "notification:batch",
    "notification:cancel",
    "notification:check_permissions",
    "notification:create_channel",
    "notification:delete_channel",
    "notification:get_active",
    "notification:get_pending",
    "notification:is_permission_granted",
    "notification:list_channels",
    "notification:notify",
    "notification:permission_state",
    "notification:register_action_types",
    "notification:register_listener",
    "notification:remove_active",
    "notification:request_permission",
    "notification:show",

    "os:platform",
    "os:version",

    "shell:open",
};

}  // namespace

// One grant per table entry, in table order, so the result's size always equals the table's size.
std::vector<shell::Grant> window_grants() {
  std::vector<shell::Grant> grants;
  // Reserving the table size means the loop never reallocates.
  grants.reserve(std::size(kGrantedCommands));
  for (auto command : kGrantedCommands) {
    // The string_view entry is copied into the grant's own std::string. The window list and the
    // flag are identical for every grant, so a command cannot be granted to only one window here.
    grants.push_back(shell::Grant{std::string(command), {"consent", "main"}, true});
  }
  return grants;
}

}  // namespace korvane::context
