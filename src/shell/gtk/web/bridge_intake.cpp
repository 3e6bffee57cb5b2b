// Bridge intake: page calls arrive through the script message handler, are checked against the
// view's own origin and handed to the framework; answers and events go back to the page.
#include <glib.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/bridge_message.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/origin.hpp"
#include "shell/gtk/web/web_views.hpp"
#include "util/log.hpp"

namespace korvane::shell::gtk::detail {

namespace {

using util::log::Target;

}  // namespace

// -- pages ------------------------------------------------------------------------------------

util::Status WebViewsImpl::deliver_event(Window& window, const PageEvent& event) {
  Window* w = &window;
  if (!w->view) return {};  // no page yet, so no listener
  nlohmann::json message = {
      {"event", event.event}, {"id", event.listener_id}, {"handler", event.handler}, {"payload", event.payload}};
  // Invalid UTF-8 in a payload is replaced, as in answers, rather than thrown at the caller.
  std::string script = deliver_event_script(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  std::string world(kBridgeWorld);
  webkit_web_view_evaluate_javascript(w->view.get(), script.c_str(), gssize(script.size()), world.c_str(), nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

void WebViewsImpl::deliver_answer(Window& window, uint64_t call_id, const InvokeAnswer& answer) {
  Window* w = &window;
  // A window that is gone dropped its due calls with it.
  auto it = w->pending.find(call_id);
  if (it == w->pending.end()) return;
  ScriptReplyPtr reply = std::move(it->second);
  w->pending.erase(it);
  reply_envelope(reply.get(), answer.ok, answer.value);
}

// Answers travel as one JSON text, which the forwarder hands to the page unchanged.
void WebViewsImpl::reply_envelope(WebKitScriptMessageReply* reply, bool ok, const nlohmann::ordered_json& value) {
  // Ordered, so that the value's members reach the page in the order they were given.
  std::string text = nlohmann::ordered_json{{"ok", ok}, {"value", value}}.dump(
      -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (!js_) js_ = platform::adopt_object(jsc_context_new());
  auto result = platform::adopt_object(jsc_value_new_string(js_.get(), text.c_str()));
  webkit_script_message_reply_return_value(reply, result.get());
}

// A page call that cannot be taken in is answered with the reason, so the page never waits.
gboolean WebViewsImpl::on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
  bool taken = false;
  try {
    return take_message(content, value, reply, data, taken);
  } catch (...) {
    const std::string message(util::current_exception_message());
    util::log_escaped("page call", message);
    if (!taken)
      util::guard("page call", [&] { static_cast<Window*>(data)->owner->reply_envelope(reply, false, message); });
    return TRUE;
  }
}

gboolean WebViewsImpl::take_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data, bool& taken) {
  auto* w = static_cast<Window*>(data);
  WebViewsImpl* b = w->owner;
  auto refuse = [&](const std::string& why) {
    b->reply_envelope(reply, false, why);
    return TRUE;
  };
  if (!jsc_value_is_string(value)) return refuse("malformed bridge message");
  platform::GCharPtr text(jsc_value_to_string(value));
  std::optional<nlohmann::json> parsed = parse_bridge_message(text.get());
  if (!parsed) return refuse("malformed bridge message");
  nlohmann::json& message = *parsed;
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    return refuse("malformed bridge message");
  }
  std::string command = message["cmd"].get<std::string>();
  // The view's own address is the authority; the forwarder's origin must agree with it.
  std::string origin = origin_of(webkit_web_view_get_uri(w->view.get()));
  std::string reported = message.contains("origin") && message["origin"].is_string()
                             ? message["origin"].get<std::string>()
                             : std::string();
  if (!is_app_origin(origin) || reported != origin) {
    util::log::warn(Target::Lib, "refused command {} from {}", command, origin);
    return refuse(fmt::format("command {} not allowed from this origin", command));
  }
  InvokeRequest request;
  request.command = std::move(command);
  if (message.contains("bytes") && message["bytes"].is_array()) {
    std::vector<uint8_t> bytes;
    for (const auto& b : message["bytes"]) {
      if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) return refuse("malformed bridge message");
      bytes.push_back(uint8_t(b.get<uint64_t>()));
    }
    request.body = std::move(bytes);
  } else {
    request.body = message.contains("args") ? message["args"] : nlohmann::json::object();
  }
  request.window_label = w->config.label;
  request.origin = origin;
  request.call_id = ++b->next_call_id_;
  w->pending.emplace(request.call_id, ScriptReplyPtr::ref(reply));
  taken = true;
  if (b->events_ && !b->tearing_down_) b->events_->on_invoke(std::move(request));
  return TRUE;
}

}  // namespace korvane::shell::gtk::detail
