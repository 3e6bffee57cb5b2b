// Where a window's page may go: the application's own pages load, everything else is refused,
// and a mail or phone link the employee follows goes to the desktop's handler.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/desktop.hpp"
#include "shell/gtk/origin.hpp"
#include "shell/gtk/web/web_views.hpp"
#include "util/log.hpp"
#include "util/url.hpp"

namespace korvane::shell::gtk::detail {

namespace {

using util::log::Target;

}  // namespace

// A decision that cannot be made is a refusal (the default would let the navigation through).
gboolean WebViewsImpl::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  try {
    return decide_policy(view, decision, type, data);
  } catch (...) {
    util::log_escaped("navigation policy", util::current_exception_message());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
}

gboolean WebViewsImpl::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* w = static_cast<Window*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string target = uri ? uri : "";
      if (is_app_uri(target) || target == "about:blank" || target == "about:srcdoc") {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      // A mail or phone link the employee follows belongs to the desktop's handler.
      if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
          webkit_navigation_action_is_user_gesture(action) && !g_str_has_prefix(target.c_str(), "http") &&
          is_openable_externally(target)) {
        w->owner->open_external(target);
      } else {
        util::log::debug(Target::Lib, "refused navigation of window {} to {}", w->config.label, target);
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string target = uri ? uri : "";
      if (webkit_navigation_action_is_user_gesture(action) && is_openable_externally(target)) {
        w->owner->open_external(target);
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      WebKitURIResponse* response =
          webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      const char* uri = webkit_uri_response_get_uri(response);
      std::string target = uri ? uri : "";
      if (is_app_uri(target) || target == "about:blank" || target == "about:srcdoc") {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default: webkit_policy_decision_ignore(decision); return TRUE;
  }
}

// Links come from a page: a mail link reaches the handler with its known fields only.
void WebViewsImpl::open_external(const std::string& url) {
  if (auto opened = open_with_default_handler(util::mailto_for_handler(url)); !opened) {
    util::log::warn(Target::Lib, "{}", opened.error().outermost());
  }
}

}  // namespace korvane::shell::gtk::detail
