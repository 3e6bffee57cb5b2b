/*
 * Shared internals of the GTK backend: the per-window record and GtkBackend, which implements
 * Backend over GTK, WebKitGTK, the tray icons and the notifier. Work from other threads enters
 * through post, which hands it to MainThread to run on the main-context thread. GLib, GTK and
 * WebKit callbacks are static members that receive the backend or a Window through their gpointer
 * argument. Windows and tray icons are kept in maps keyed by string, one by label and one by id,
 * and each entry sits behind a unique_ptr.
 */
#pragma once
// Inside of the GTK backend, shared by its files (windows, scheme handler, navigation policy,
// bridge intake); for this folder only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/desktop.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/tray.hpp"

namespace korvane::shell::gtk::detail {

// Declared ahead so Window can hold a back-pointer to its backend.
class GtkBackend;

// One native window. Its web view exists from the first time the window is shown.
struct Window {
  // Back-pointer, so code that is handed only a Window* can still reach its backend; null until
  // set.
  GtkBackend* owner = nullptr;
  WindowConfig config;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // No state flags at the start: not maximised, not iconified, not fullscreen.
  GdkWindowState state = GdkWindowState(0);
  int reloads = 0;
  // Calls whose answer is still due, by call id.
  std::map<uint64_t, WebKitScriptMessageReply*> pending;

  // Releases one reference for each stored reply and then empties the map, so every entry must
  // hold a reference of its own; a reply taken out of the map before this runs is not released
  // here.
  void drop_pending() {
    for (auto& [id, reply] : pending) webkit_script_message_reply_unref(reply);
    pending.clear();
  }
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkBackendOptions options) : options_(std::move(options)) {}

  ~GtkBackend() override { teardown(); }

  util::Status start(BackendEvents& events, const AppContext& context) override;
  int run() override;
  // Forwards to MainThread::post without a dropped handler: a task posted after the main thread
  // has stopped is simply discarded, and the false that post returns is not passed on; other tasks
  // run on the main-context thread in posting order.
  void post(std::function<void()> task) override { main_.post(std::move(task)); }
  void exit(int code) override;
  [[nodiscard]] std::string app_origin() const override;

  // -- windows (windows.cpp) ------------------------------------------------------------------

  util::Status create_window(const WindowConfig& config) override;
  util::Status show_window(const std::string& label) override;
  util::Status hide_window(const std::string& label) override;
  util::Status focus_window(const std::string& label) override;
  util::Status close_window(const std::string& label) override;
  util::Result<WindowState> window_state(const std::string& label) override;

  // -- tray -----------------------------------------------------------------------------------

  util::Status create_tray(const TrayConfig& config) override;
  util::Status set_tray_icon(const std::string& id, const RgbaImage& image, bool as_template) override;
  util::Status set_tray_tooltip(const std::string& id, const std::optional<std::string>& tooltip) override;
  util::Status set_tray_menu(const std::string& id, const std::vector<MenuItem>& menu) override;
  util::Status set_tray_menu_on_left_click(const std::string& id, bool on_left_click) override;

  // -- pages (bridge_intake.cpp) --------------------------------------------------------------

  util::Status deliver_event(const std::string& label, const PageEvent& event) override;
  void deliver_answer(const std::string& label, uint64_t call_id, const InvokeAnswer& answer) override;

  // -- desktop --------------------------------------------------------------------------------

  util::Status notify(const Notification& notification) override;
  util::Status open_url(const std::string& url) override;

 private:
  // -- helpers --------------------------------------------------------------------------------

  Window* find(const std::string& label);
  TrayIcon* find_tray(const std::string& id);
  // Return tl::unexpected, so a Status or Result method can end with `return missing(label);`.
  static tl::unexpected<util::Error> missing(const std::string& label);
  static tl::unexpected<util::Error> missing_tray(const std::string& id);

  void post_front(std::function<void()> fn);
  // Static and shaped like GSourceFunc (gpointer in, gboolean out), so each can be given to GLib
  // as a plain function pointer, with its object passed through the gpointer argument.
  static gboolean quit_loop(gpointer loop);
  static gboolean on_signal(gpointer self);

  void present(Window& w);
  util::Status show(Window& w);

  // -- web context and views (windows.cpp) ----------------------------------------------------

  void ensure_web_context();
  WebKitWebView* any_view() const;
  util::Status build_view(Window& w);
  // Static so it can serve as a plain C callback: guarded<&f> only matches a free or static
  // function pointer, and no exception may leave such a frame.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);

  // -- scheme handler (scheme_handler.cpp) ----------------------------------------------------

  static void finish_with_error(WebKitURISchemeRequest* request, int code, const char* message);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void serve_scheme_request(WebKitURISchemeRequest* request, GtkBackend* b, bool& finished);

  // -- navigation policy (navigation_policy.cpp) ----------------------------------------------

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data);
  void open_external(const std::string& url);

  // -- bridge intake (bridge_intake.cpp) ------------------------------------------------------

  void reply_envelope(WebKitScriptMessageReply* reply, bool ok, const nlohmann::json& value);
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static gboolean take_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data, bool& taken);

  // -- window signals (windows.cpp) -----------------------------------------------------------

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data);

  void teardown();

  GtkBackendOptions options_;
  // Binds to the thread that constructs the backend, which is treated as the main thread unless
  // the binding is moved with bind_to_current_thread.
  MainThread main_;
  BackendEvents* events_ = nullptr;
  const AppContext* context_ = nullptr;
  AssetSource assets_;
  std::mutex exit_mu_;
  GMainLoop* loop_ = nullptr;
  bool exit_requested_ = false;
  int exit_code_ = 0;
  std::vector<guint> signal_sources_;
  WebKitWebContext* web_ = nullptr;
  JSCContext* js_ = nullptr;
  // Each Window and TrayIcon is held by a unique_ptr, so its address stays fixed while the maps
  // grow or shrink, and raw pointers to it stay valid until its entry is erased.
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::unique_ptr<RuntimeDir> runtime_dir_;
  std::map<std::string, std::unique_ptr<TrayIcon>> trays_;
  std::unique_ptr<Notifier> notifier_;
  uint64_t next_call_id_ = 0;
  bool tearing_down_ = false;
};

}  // namespace korvane::shell::gtk::detail
