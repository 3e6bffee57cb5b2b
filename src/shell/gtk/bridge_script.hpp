#pragma once
#include <string>
#include <string_view>

namespace korvane::shell::gtk {

// The page's view of the command bridge: window.__KORVANE_BRIDGE__ = { invoke, listen }.
inline constexpr std::string_view kBridgeGlobal = "__KORVANE_BRIDGE__";
// The isolated script world that alone holds the native message handler.
inline constexpr std::string_view kBridgeWorld = "korvane-bridge";
inline constexpr std::string_view kMessageHandler = "korvaneBridge";
// The facility commands behind listen() and the function it returns.
inline constexpr std::string_view kListenCommand = "plugin:event|listen";
inline constexpr std::string_view kUnlistenCommand = "plugin:event|unlisten";

// Runs in the page's own world at document start (top frame only): defines invoke and listen,
// which talk to the forwarder through DOM CustomEvents carrying JSON strings.
std::string page_world_script();
// Runs in the isolated world at document start (top frame only): forwards calls to the native
// handler and hands its answers and pushed events back to the page.
std::string isolated_world_script();
// Script for the isolated world that delivers one event message (a JSON object text) to the page.
std::string deliver_event_script(std::string_view message_json);

}  // namespace korvane::shell::gtk
