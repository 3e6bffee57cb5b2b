/*
 * Routes each call a page makes over the bridge and serves the built-in commands. dispatch builds
 * an Invocation whose Responder answers through make_responder's sink, and route then decides. A
 * command with a grant name must pass facility_allowed and is run from the facilities table, other
 * names with the facility prefix are refused, and the rest reach the program's invoke handler only
 * from the application's own origin. A facility's Result becomes the answer, and an exception
 * rejects the call unless it was already answered.
 */
#include "shell/facility.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "shell/bridge.hpp"
#include "shell/facility_grants.hpp"
#include "shell/host.hpp"
#include "shell/open_scope.hpp"
#include "util/guard.hpp"
#include "util/url.hpp"

namespace korvane::shell {

namespace {

using Json = nlohmann::json;
using FacilityFn = std::function<util::Result<Json>(detail::Host&, Invocation&)>;

// The window a window command acts on: its "label" argument, else the calling window.
util::Result<std::string> target_window(const Invocation& inv) {
  // A null label counts as absent, so a missing or null label acts on the calling window.
  KORVANE_TRY(label, optional_arg<std::string>(inv, "label"));
  return label.value_or(inv.window_label);
}

// An event target: a label, {"kind": "Any"}, or {"kind": ..., "label": L}.
util::Result<std::optional<std::string>> read_target(const Invocation& inv, const Json& v) {
  // A bare string is a label. In an object, kind "Any" is checked before label, so {"kind": "Any",
  // "label": "main"} gives no label, the same target event:emit passes.
  if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
  if (v.is_object()) {
    auto kind = v.find("kind");
    if (kind != v.end() && kind->is_string() && kind->get<std::string>() == "Any") {
      return std::optional<std::string>();
    }
    auto label = v.find("label");
    if (label != v.end() && label->is_string()) return std::optional<std::string>(label->get<std::string>());
  }
  // An object with neither kind "Any" nor a string label, and every other JSON type, ends here.
  return util::fail(arg_error(
      inv, "target", fmt::format("invalid type: {}, expected a window label or an event target", describe_json(v))));
}

util::Result<std::string> event_name(const Invocation& inv) {
  KORVANE_TRY(name, arg<std::string>(inv, "event"));
  // An empty name is refused, so no listener or emit is ever made under an empty event.
  if (name.empty()) return util::fail(arg_error(inv, "event", "an event name cannot be empty"));
  return name;
}

util::Result<Json> window_query(detail::Host& host, Invocation& inv,
                                const std::function<Json(const WindowState&)>& get) {
  KORVANE_TRY(label, target_window(inv));
  NativeWindow* w = host.native_window(label);
  // Unlike the argument errors, this one names the label but not the command.
  if (!w) return util::fail(util::Error::format("no window labelled \"{}\"", label));
  // A failure reading the window's state is passed on to the page unchanged.
  KORVANE_TRY(state, w->state());
  return get(state);
}

// op is one of App's window operations that take a label; its failing status becomes the
// rejection, and success answers null.
util::Result<Json> window_action(Invocation& inv, util::Status (App::*op)(const std::string&) const) {
  KORVANE_TRY(label, target_window(inv));
  KORVANE_CHECK((inv.app.*op)(label));
  return Json(nullptr);
}

std::string os_version() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 tests only for the prefix, and the substr skips its 11 characters; one
    // pair of matching quotes is then removed, so VERSION_ID="12" yields 12 while mismatched
    // quotes are kept.
    if (line.rfind("VERSION_ID=", 0) == 0) {
      auto v = line.substr(11);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
      }
      // An empty value such as VERSION_ID="" is skipped and the scan goes on; a missing file
      // yields no lines at all.
      if (!v.empty()) return v;
    }
  }
  struct utsname u {};
  // Without a usable VERSION_ID the kernel release from uname is used, and "unknown" only when
  // uname fails.
  if (uname(&u) == 0) return u.release;
  return "unknown";
}

const char* os_platform() {
#if defined(__APPLE__)
  return "macos";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

const std::map<std::string, FacilityFn, std::less<>>& facilities() {
  // Built once on first use as a function-local static; std::less<> allows find with any key type
  // comparable to std::string.
  static const std::map<std::string, FacilityFn, std::less<>> table = {
      // event
      {"event:listen",
       [](detail::Host& host, Invocation& inv) -> util::Result<Json> {
         KORVANE_TRY(name, event_name(inv));
         // handler is required and stored unchanged with the listener.
         KORVANE_TRY(handler, arg<uint64_t>(inv, "handler"));
         std::optional<std::string> target;
         // A present target must pass read_target; an absent or null one leaves the listener with
         // no target label.
         KORVANE_TRY(raw, optional_arg<Json>(inv, "target"));
         if (raw) {
           KORVANE_TRY(t, read_target(inv, *raw));
           target = t;
         }
         // The id is taken and the listener stored under host.mu, so concurrent listens get
         // distinct ids; deliver_kept gets a copy only after the lock is released.
         detail::Listener listener;
         {
           std::lock_guard lock(host.mu);
           listener = detail::Listener{host.next_listener++, inv.window_label, name, target, handler};
           host.listeners.push_back(listener);
         }
         host.deliver_kept(listener);
         return Json(listener.id);
       }},
      {"event:unlisten",
       [](detail::Host& host, Invocation& inv) -> util::Result<Json> {
         KORVANE_TRY(name, event_name(inv));
         KORVANE_TRY(id, arg<uint64_t>(inv, "eventId"));
         // An unknown id, or one made by another window or for another event, removes nothing and
         // still answers null.
         std::lock_guard lock(host.mu);
         // A page removes only its own subscriptions.
         host.listeners.erase(std::remove_if(host.listeners.begin(), host.listeners.end(),
                                             [&](const detail::Listener& l) {
                                               return l.id == id && l.event == name && l.window == inv.window_label;
                                             }),
                              host.listeners.end());
         return Json(nullptr);
       }},
      {"event:emit",
       [](detail::Host& host, Invocation& inv) -> util::Result<Json> {
         KORVANE_TRY(name, event_name(inv));
         KORVANE_TRY(payload, optional_arg<Json>(inv, "payload"));
         // No target goes to emit_event as nullopt, and a missing or null payload is sent as JSON
         // null.
         KORVANE_CHECK(host.emit_event(std::nullopt, name, payload.value_or(Json(nullptr))));
         return Json(nullptr);
       }},
      {"event:emit_to",
       [](detail::Host& host, Invocation& inv) -> util::Result<Json> {
         // Here target is required and arg<Json> refuses null, so an unrestricted target must be
         // written {"kind": "Any"}; target is read before event, so a call lacking both reports
         // target.
         KORVANE_TRY(raw, arg<Json>(inv, "target"));
         KORVANE_TRY(target, read_target(inv, raw));
         KORVANE_TRY(name, event_name(inv));
         KORVANE_TRY(payload, optional_arg<Json>(inv, "payload"));
         KORVANE_CHECK(host.emit_event(target, name, payload.value_or(Json(nullptr))));
         return Json(nullptr);
       }},
      // window
      {"window:close", [](detail::Host&, Invocation& inv) { return window_action(inv, &App::close_window); }},
      {"window:hide", [](detail::Host&, Invocation& inv) { return window_action(inv, &App::hide_window); }},
      {"window:show", [](detail::Host&, Invocation& inv) { return window_action(inv, &App::show_window); }},
      {"window:set_focus", [](detail::Host&, Invocation& inv) { return window_action(inv, &App::focus_window); }},
      {"window:get_all_windows",
       [](detail::Host&, Invocation& inv) -> util::Result<Json> { return Json(inv.app.window_labels()); }},
      {"window:title",
       [](detail::Host& h, Invocation& inv) {
         return window_query(h, inv, [](const WindowState& s) { return Json(s.title); });
       }},
      {"window:inner_size",
       [](detail::Host& h, Invocation& inv) {
         // The answer goes through nlohmann::json, whose sorted keys put height before width.
         return window_query(h, inv, [](const WindowState& s) {
           return Json{{"width", s.inner_size.width}, {"height", s.inner_size.height}};
         });
       }},
      {"window:is_visible",
       [](detail::Host& h, Invocation& inv) {
         return window_query(h, inv, [](const WindowState& s) { return Json(s.visible); });
       }},
      {"window:is_focused",
       [](detail::Host& h, Invocation& inv) {
         return window_query(h, inv, [](const WindowState& s) { return Json(s.focused); });
       }},
      {"window:is_resizable",
       [](detail::Host& h, Invocation& inv) {
         return window_query(h, inv, [](const WindowState& s) { return Json(s.resizable); });
       }},
      {"window:is_closable",
       [](detail::Host& h, Invocation& inv) {
         return window_query(h, inv, [](const WindowState& s) { return Json(s.closable); });
       }},
      {"window:is_decorated",
       [](detail::Host& h, Invocation& inv) {
         return window_query(h, inv, [](const WindowState& s) { return Json(s.decorated); });
       }},
      {"window:is_minimized",
       [](detail::Host& h, Invocation& inv) {
         return window_query(h, inv, [](const WindowState& s) { return Json(s.minimized); });
       }},
      {"window:is_maximized",
       [](detail::Host& h, Invocation& inv) {
         return window_query(h, inv, [](const WindowState& s) { return Json(s.maximized); });
       }},
      {"window:is_fullscreen",
       [](detail::Host& h, Invocation& inv) {
         return window_query(h, inv, [](const WindowState& s) { return Json(s.fullscreen); });
       }},
      {"window:scale_factor",
       [](detail::Host& h, Invocation& inv) {
         return window_query(h, inv, [](const WindowState& s) { return Json(s.scale_factor); });
       }},
      // os
      {"os:platform", [](detail::Host&, Invocation&) -> util::Result<Json> { return Json(os_platform()); }},
      {"os:version", [](detail::Host&, Invocation&) -> util::Result<Json> { return Json(os_version()); }},
      // app
      {"app:name", [](detail::Host& h, Invocation&) -> util::Result<Json> { return Json(h.context.product_name); }},
      {"app:version", [](detail::Host& h, Invocation&) -> util::Result<Json> { return Json(h.context.version); }},
      {"app:identifier", [](detail::Host& h, Invocation&) -> util::Result<Json> { return Json(h.context.identifier); }},
      // shell
      {"shell:open",
       [](detail::Host&, Invocation& inv) -> util::Result<Json> {
         KORVANE_TRY(path, arg<std::string>(inv, "path"));
         // optional_arg treats a null with as absent, so only a present non-null value is refused
         // below.
         KORVANE_TRY(with, optional_arg<std::string>(inv, "with"));
         // Pages may not name the program that opens an address.
         if (with)
           return util::fail(
               util::Error::format("command \"{}\": opening with a named program is not allowed", inv.command));
         // The scope check runs on the path as sent, before it is passed through
         // mailto_for_handler to open_url.
         if (!shell_scope_allows(path)) {
           return util::fail(
               util::Error::format("command \"{}\": the address is outside the allowed scope", inv.command));
         }
         KORVANE_CHECK(inv.app.open_url(util::mailto_for_handler(path)));
         return Json(nullptr);
       }},
  };
  return table;
}

Responder make_responder(detail::Host& host, const InvokeRequest& request) {
  // The sink holds only a weak_ptr to the core and copies of the label and call id, so a responder
  // kept by a long task does not keep the application alive and an answer after shutdown is
  // dropped.
  std::weak_ptr<AppCore> weak = host.core;
  std::string label = request.window_label;
  uint64_t call_id = request.call_id;
  return Responder(request.command, [weak, label, call_id](bool ok, nlohmann::ordered_json value) {
    auto core = weak.lock();
    if (!core) return;  // the application is gone; nobody is left to answer
    auto& h = *core->host;
    InvokeAnswer answer{ok, std::move(value)};
    // On the main thread the answer is delivered at once; from any other thread it is posted to
    // the backend, and the core is locked again when the task runs because it may be gone by then.
    if (h.is_main()) {
      h.deliver_answer(label, call_id, answer);
      return;
    }
    h.backend->post([weak, label, call_id, answer = std::move(answer)] {
      if (auto c = weak.lock()) c->host->deliver_answer(label, call_id, answer);
    });
  });
}

}  // namespace

namespace {

// Declared ahead so dispatch, defined before it, can call it.
void route(detail::Host& host, Invocation& inv);

}  // namespace

void detail::dispatch(Host& host, InvokeRequest request) {
  // Members are initialised in order, so body is moved out of request before make_responder reads
  // request; it uses only the command, window label and call id, which the move leaves intact.
  Invocation inv{request.command, std::move(request.body),       request.window_label,
                 request.origin,  make_responder(host, request), host.app()};
  try {
    route(host, inv);
  } catch (...) {
    // A command that throws rejects its call with the message (unless it answered first).
    const std::string message(util::current_exception_message());
    util::log_escaped(fmt::format("command {}", inv.command), message);
    if (!inv.responder.answered()) inv.responder.reject(message);
  }
}

namespace {

void route(detail::Host& host, Invocation& inv) {
  if (auto grant = facility_grant_name(inv.command)) {
    // facility_allowed gets both the calling window's label and whether the page has the
    // application's own origin.
    bool own_origin = inv.origin == host.backend->app_origin();
    if (!facility_allowed(host.context.grants, *grant, inv.window_label, own_origin)) {
      inv.responder.reject(bridge_error::not_allowed(inv.command));
      return;
    }
    const auto& table = facilities();
    // The table is keyed by grant name, not by command; a permitted name with no entry is answered
    // as not supported.
    auto it = table.find(*grant);
    if (it == table.end()) {
      inv.responder.reject(bridge_error::not_supported(inv.command));
      return;
    }
    // A value resolves the call, and an error rejects it with its outermost message.
    inv.responder.respond(it->second(host, inv));
    return;
  }
  // Prefixed names that facility_grant_name does not accept are refused here, so they never reach
  // the program's handler.
  if (inv.command.substr(0, kFacilityPrefix.size()) == kFacilityPrefix) {
    // A malformed facility name is granted nothing.
    inv.responder.reject(bridge_error::not_allowed(inv.command));
    return;
  }

  // Program commands need no grant, but only the application's own pages may call them.
  if (inv.origin != host.backend->app_origin()) {
    inv.responder.reject(bridge_error::not_allowed(inv.command));
    return;
  }
  // host.invoke may be empty; a handler that returns false after answering, or after taking the
  // responder, is not rejected again.
  bool handled = host.invoke && host.invoke(inv);
  if (!handled && !inv.responder.answered()) inv.responder.reject(bridge_error::not_found(inv.command));
}

}  // namespace

}  // namespace korvane::shell
