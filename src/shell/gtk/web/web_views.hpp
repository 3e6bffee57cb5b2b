#pragma once
// Inside of the web views' module, shared by its files (windows, scheme handler, navigation
// policy, bridge intake); for this folder only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/glib_ptr.hpp"
#include "shell/gtk/web_module.hpp"
#include "util/guard.hpp"

namespace korvane::shell::gtk::detail {

class WebViewsImpl;

using platform::GObjectPtr;
using ScriptReplyPtr =
    platform::RefPtr<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;
using UserScriptPtr = platform::RefPtr<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;

// One native window's state, shared by the framework's handle (GtkWindowHandle) and the signal
// handlers. Its web view exists from the first time the window is shown. `widget` is null once
// the window is destroyed, by whomever.
struct Window : std::enable_shared_from_this<Window> {
  WebViewsImpl* owner = nullptr;
  WindowConfig config;
  GtkWidget* widget = nullptr;
  GObjectPtr<WebKitWebView> view;
  GObjectPtr<WebKitUserContentManager> content;
  GdkWindowState state = GdkWindowState(0);
  int reloads = 0;
  // Development builds: loads of the page that failed while the page server was not up.
  int dev_load_failures = 0;
  // Set when the framework itself destroys the window: it needs no report of it.
  bool silent = false;
  // Calls whose answer is still due, by call id.
  std::map<uint64_t, ScriptReplyPtr> pending;

  void drop_pending() { pending.clear(); }
};

class WebViewsImpl final : public WebViews {
 public:
  explicit WebViewsImpl(const WebHost& host)
      : events_(host.events), context_(host.context), web_data_dir_(host.web_data_dir), assets_(host.assets) {}
  ~WebViewsImpl() override { teardown(); }

  util::Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config) override;
  [[nodiscard]] bool any_visible() const override;
  void teardown() override;

  // What the framework's handles do (windows.cpp, bridge_intake.cpp).
  util::Status show(Window& w);
  static void present(Window& w);
  static WindowState state_of(const Window& w);
  // Destroys a window the framework drops or closes; no report follows.
  static void destroy_silently(Window& w);
  util::Status deliver_event(Window& w, const PageEvent& event);
  void deliver_answer(Window& w, uint64_t call_id, const InvokeAnswer& answer);

 private:
  // -- web context and views (windows.cpp) ----------------------------------------------------

  void ensure_web_context();
  WebKitWebView* any_view() const;
  util::Status build_view(Window& w);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static gboolean on_dev_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                     gpointer data);

  // -- scheme handler (scheme_handler.cpp) ----------------------------------------------------

  static void finish_with_error(WebKitURISchemeRequest* request, int code, const char* message);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void serve_scheme_request(WebKitURISchemeRequest* request, WebViewsImpl* b, bool& finished);

  // -- navigation policy (navigation_policy.cpp) ----------------------------------------------

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data);
  void open_external(const std::string& url);

  // -- bridge intake (bridge_intake.cpp) ------------------------------------------------------

  void reply_envelope(WebKitScriptMessageReply* reply, bool ok, const nlohmann::ordered_json& value);
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static gboolean take_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data, bool& taken);

  // -- window signals (windows.cpp) -----------------------------------------------------------

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);

  BackendEvents* events_ = nullptr;
  const AppContext* context_ = nullptr;
  std::optional<std::filesystem::path> web_data_dir_;
  AssetSource assets_;
  GObjectPtr<WebKitWebContext> web_;
  GObjectPtr<JSCContext> js_;
  // The native windows alive now, so that teardown can end them and a new view can share a web
  // process; the framework owns them and alone knows which exist by label.
  std::vector<Window*> live_windows_;
  uint64_t next_call_id_ = 0;
  bool tearing_down_ = false;
};

}  // namespace korvane::shell::gtk::detail
