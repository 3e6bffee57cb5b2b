// Page calls with arbitrary arguments through the bridge: every call must get exactly one answer
// (none only when the call closed its own window) and nothing may crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "testing/headless_backend.hpp"

using namespace korvane::shell;

namespace {

// Each call's first byte picks a command from this table. The entries that start with "plugin:"
// and hold a "|" also become grants for both windows; "get_org_config", "set_flag" and
// "plugin:bad" get none.
const char* const kCommands[] = {
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:window|close",
    "plugin:window|hide",
    "plugin:window|show",
    "plugin:window|set_focus",
    "plugin:window|title",
    "plugin:window|inner_size",
    "plugin:window|is_visible",
    "plugin:window|get_all_windows",
    "plugin:app|name",
    "plugin:os|platform",
    "plugin:shell|open",
    "plugin:tray|set_icon",
    "plugin:window|minimize",
    "get_org_config",
    "set_flag",
    "plugin:bad",
};
constexpr size_t kCount = sizeof(kCommands) / sizeof(kCommands[0]);

WindowConfig window(const std::string& label) {
  WindowConfig c;
  c.label = label;
  c.page = label + ".html";
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  AppOptions o;
  for (const char* c : kCommands) {
    std::string wire = c;
    if (wire.rfind("plugin:", 0) != 0 || wire.find('|') == std::string::npos) continue;
    auto grant = wire.substr(7);
    // "plugin:window|close" becomes the grant "window:close": the prefix is dropped and the "|"
    // turned into ":".
    grant[grant.find('|')] = ':';
    o.context.grants.push_back({grant, {"main", "consent"}, true});
  }
  // The set_flag command needs a boolean "enabled" and allows a string "message". It rejects with
  // the outermost error of the first argument that fails. Every command other than get_org_config
  // and set_flag gets false here.
  o.invoke = [](Invocation& inv) {
    if (inv.command == "get_org_config") return inv.responder.resolve(nlohmann::json::object());
    if (inv.command == "set_flag") {
      auto flag = arg<bool>(inv, "enabled");
      auto message = optional_arg<std::string>(inv, "message");
      if (!flag) return inv.responder.reject(flag.error().outermost());
      if (!message) return inv.responder.reject(message.error().outermost());
      return inv.responder.resolve(*flag);
    }
    return false;
  };
  // The pointer is taken before the backend moves into the options, so calls can still be fed in
  // and answers counted once the app owns it.
  auto backend = std::make_unique<HeadlessBackend>();
  HeadlessBackend* hb = backend.get();
  o.backend = std::move(backend);
  auto app = App::build(with_test_defaults(std::move(o)));
  if (!app || !app->build_window(window("main")) || !app->build_window(window("consent"))) std::abort();

  // Several calls per input, separated by 0xff bytes.
  uint64_t id = 0;
  size_t pos = 0;
  // A call is a command byte, a flag byte and a body up to the next 0xff. For example, 04 01 7B 7D
  // FF calls "plugin:window|close" from "consent" at the backend's origin with body {}.
  while (pos + 2 <= size) {
    size_t end = pos + 2;
    while (end < size && data[end] != 0xff) ++end;
    std::string label = data[pos + 1] & 1 ? "consent" : "main";
    // An earlier call may have closed this window, so it is built again.
    if (!app->get_window(label)) (void)app->build_window(window(label));
    InvokeRequest request;
    request.command = kCommands[data[pos] % kCount];
    request.window_label = label;
    request.origin = data[pos + 1] & 2 ? "https://other.example" : HeadlessBackend::kOrigin;
    request.call_id = ++id;
    // This parse throws no exceptions, and text that is not JSON goes in as raw bytes.
    auto body = nlohmann::json::parse(data + pos + 2, data + end, nullptr, false);
    if (body.is_discarded()) {
      request.body = std::vector<uint8_t>(data + pos + 2, data + end);
    } else {
      request.body = std::move(body);
    }
    hb->invoke(std::move(request));
    size_t answers = hb->answers_for(id).size();
    bool window_alive = app->get_window(label).has_value();
    // Two answers always fail, and none passes only once the call has closed its own window.
    if (answers > 1 || (window_alive && answers != 1)) __builtin_trap();
    pos = end + 1;
  }
  return 0;
}
