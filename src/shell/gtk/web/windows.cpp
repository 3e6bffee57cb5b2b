// Native windows and their web views: create, show, hide, focus, close, and the signals that
// follow a window through its life (delete-event, destroy, state, a lost web process).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>

#include "platform/data_dir.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/guarded.hpp"
#include "shell/gtk/origin.hpp"
#include "shell/gtk/web/web_views.hpp"
#include "util/log.hpp"

namespace korvane::shell::gtk::detail {

namespace {

using util::log::Target;

constexpr int kMaxReloads = 3;

}  // namespace

// -- windows ----------------------------------------------------------------------------------

namespace {

// The framework's handle of one native window.
class GtkWindowHandle final : public NativeWindow {
 public:
  explicit GtkWindowHandle(std::shared_ptr<Window> w) : w_(std::move(w)) {}
  ~GtkWindowHandle() override { WebViewsImpl::destroy_silently(*w_); }

  util::Status show() override {
    if (!w_->widget) return gone();
    return w_->owner->show(*w_);
  }
  util::Status hide() override {
    if (!w_->widget) return gone();
    gtk_widget_hide(w_->widget);
    return {};
  }
  util::Status focus() override {
    if (!w_->widget) return gone();
    WebViewsImpl::present(*w_);
    return {};
  }
  util::Status close() override {
    if (!w_->widget) return gone();
    WebViewsImpl::destroy_silently(*w_);
    return {};
  }
  util::Result<WindowState> state() override {
    if (!w_->widget) return gone();
    return WebViewsImpl::state_of(*w_);
  }
  util::Status deliver_event(const PageEvent& event) override {
    if (!w_->widget) return gone();
    return w_->owner->deliver_event(*w_, event);
  }
  void deliver_answer(uint64_t call_id, const InvokeAnswer& answer) override {
    w_->owner->deliver_answer(*w_, call_id, answer);
  }

 private:
  tl::unexpected<util::Error> gone() const { return util::fail(fmt::format("window {} is gone", w_->config.label)); }
  std::shared_ptr<Window> w_;
};

}  // namespace

util::Result<std::unique_ptr<NativeWindow>> WebViewsImpl::create_window(const WindowConfig& config) {
  auto window = std::make_shared<Window>();
  window->owner = this;
  window->config = config;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->widget = widget;
  gtk_window_set_title(GTK_WINDOW(widget), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(widget), int(config.inner_size.width), int(config.inner_size.height));
  gtk_window_set_resizable(GTK_WINDOW(widget), config.resizable);
  // Only a hint that some window managers ignore; delete-event refuses the close for real.
  gtk_window_set_deletable(GTK_WINDOW(widget), config.closable);
  if (config.centred) gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);
  gtk_window_set_role(GTK_WINDOW(widget), config.label.c_str());
  g_signal_connect(widget, "delete-event", G_CALLBACK(guarded<&WebViewsImpl::on_delete>), window.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(guarded<&WebViewsImpl::on_destroy>), window.get());
  g_signal_connect(widget, "window-state-event", G_CALLBACK(guarded<&WebViewsImpl::on_window_state>), window.get());
  live_windows_.push_back(window.get());
  // From here the handle owns it: a window that fails to come up goes with the handle.
  auto handle = std::make_unique<GtkWindowHandle>(window);
  if (config.visible) {
    KORVANE_CHECK(show(*window));
    if (config.focused) present(*window);
  }
  return std::unique_ptr<NativeWindow>(std::move(handle));
}

WindowState WebViewsImpl::state_of(const Window& w) {
  WindowState s;
  GtkWindow* gw = GTK_WINDOW(w.widget);
  s.title = gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "";
  int width = 0, height = 0;
  gtk_window_get_size(gw, &width, &height);
  s.inner_size = {uint32_t(width), uint32_t(height)};
  s.visible = gtk_widget_get_visible(w.widget);
  s.focused = gtk_window_is_active(gw);
  s.resizable = gtk_window_get_resizable(gw);
  s.closable = w.config.closable;
  s.decorated = gtk_window_get_decorated(gw);
  s.minimized = (w.state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.maximized = (w.state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  s.fullscreen = (w.state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.scale_factor = gtk_widget_get_scale_factor(w.widget);
  return s;
}

void WebViewsImpl::destroy_silently(Window& w) {
  if (!w.widget) return;
  w.silent = true;
  gtk_widget_destroy(w.widget);  // "destroy" cleans up
}

// -- helpers ----------------------------------------------------------------------------------

void WebViewsImpl::present(Window& w) {
  gtk_window_present_with_time(GTK_WINDOW(w.widget), GDK_CURRENT_TIME);
}

util::Status WebViewsImpl::show(Window& w) {
  if (!w.view) KORVANE_CHECK(build_view(w));
  gtk_widget_show_all(w.widget);
  return {};
}

// -- web context and views --------------------------------------------------------------------

void WebViewsImpl::ensure_web_context() {
  if (web_) return;
  std::filesystem::path data;
  if (web_data_dir_) {
    data = *web_data_dir_;
  } else if (auto dir = platform::app_data_dir(context_->identifier)) {
    data = *dir / "webview";
  }
  std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / context_->identifier / "webview";
  if (web_data_dir_) cache = *web_data_dir_ / "cache";
  auto manager = platform::adopt_object(
      data.empty() ? webkit_website_data_manager_new_ephemeral()
                   : webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                     cache.c_str(), nullptr));
  web_ = platform::adopt_object(webkit_web_context_new_with_website_data_manager(manager.get()));
  // Every file comes from memory; a memory cache only costs.
  webkit_web_context_set_cache_model(web_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(web_.get(), scheme.c_str(), &WebViewsImpl::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebKitWebView* WebViewsImpl::any_view() const {
  for (const Window* w : live_windows_) {
    if (w->view) return w->view.get();
  }
  return nullptr;
}

util::Status WebViewsImpl::build_view(Window& w) {
  ensure_web_context();
  auto content = platform::adopt_object(webkit_user_content_manager_new());
  std::string page = page_world_script();
  std::string isolated = isolated_world_script();
  std::string world(kBridgeWorld);
  auto page_script =
      UserScriptPtr::adopt(webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  auto world_script = UserScriptPtr::adopt(
      webkit_user_script_new_for_world(isolated.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), page_script.get());
  webkit_user_content_manager_add_script(content.get(), world_script.get());
  std::string handler(kMessageHandler);
  std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(&WebViewsImpl::on_message), &w);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), handler.c_str(),
                                                                              world.c_str())) {
    return util::fail("register the bridge handler");
  }
  // Views share one web process where they can. The window's container takes the floating
  // reference; the window keeps one of its own until "destroy".
  WebKitWebView* related = any_view();
  GObject* view = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                  content.get(), nullptr))
                          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_.get(),
                                                  "user-content-manager", content.get(), nullptr));
  w.content = std::move(content);
  w.view = GObjectPtr<WebKitWebView>::ref(WEBKIT_WEB_VIEW(view));
  WebKitSettings* settings = webkit_web_view_get_settings(w.view.get());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&WebViewsImpl::on_decide_policy), &w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(guarded<&WebViewsImpl::on_web_process_terminated>), &w);
  if (!dev_server_origin().empty()) {
    g_signal_connect(view, "load-failed", G_CALLBACK(guarded<&WebViewsImpl::on_dev_load_failed>), &w);
  }
  // A fixed-size window takes the size of its content; a resizable one starts at its default
  // size and may not shrink below the minimum.
  Size request = w.config.inner_size;
  if (w.config.resizable) request = w.config.min_inner_size.value_or(Size{1, 1});
  if (w.config.min_inner_size) {
    request.width = std::max(request.width, w.config.min_inner_size->width);
    request.height = std::max(request.height, w.config.min_inner_size->height);
  }
  gtk_widget_set_size_request(GTK_WIDGET(view), int(request.width), int(request.height));
  gtk_container_add(GTK_CONTAINER(w.widget), GTK_WIDGET(view));
  std::string page_path = w.config.page;
  if (page_path.empty() || page_path.front() != '/') page_path.insert(0, "/");
  webkit_web_view_load_uri(w.view.get(), app_url(page_path).c_str());
  return {};
}

void WebViewsImpl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Calls of the lost page will never be answered by it; a new page starts afresh. A page that
  // keeps taking its process down is left blank rather than reloaded for ever.
  w->drop_pending();
  bool reload = !w->owner->tearing_down_ && w->reloads < kMaxReloads;
  util::log::warn(Target::Lib, "web process of window {} ended ({}){}", w->config.label, int(reason),
                  reload ? "; reloading" : "");
  if (reload) {
    ++w->reloads;
    webkit_web_view_reload(view);
  }
}

// A development build started before its page server: the load fails with a network error. It is
// tried again, more slowly each time, until the server answers; WebKit's error page shows meanwhile.
gboolean WebViewsImpl::on_dev_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->owner->tearing_down_ || uri == nullptr || !is_uri_of_origin(uri, dev_server_origin())) return FALSE;
  if (error && error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return FALSE;
  const int wait_ms = dev_server_retry_ms(++w->dev_load_failures);
  util::log::warn(Target::Lib, "page {} of window {} did not load ({}); is the page server up? trying again in {} ms",
                  uri, w->config.label, error ? error->message : "no answer", wait_ms);
  struct Retry {
    std::weak_ptr<Window> window;
    std::string uri;
  };
  auto* retry = new Retry{w->weak_from_this(), uri};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(wait_ms),
      [](gpointer p) -> gboolean {
        auto* r = static_cast<Retry*>(p);
        if (auto win = r->window.lock(); win && win->view && !win->owner->tearing_down_)
          webkit_web_view_load_uri(win->view.get(), r->uri.c_str());
        return G_SOURCE_REMOVE;
      },
      retry, [](gpointer p) { delete static_cast<Retry*>(p); });
  return FALSE;
}

// -- window signals ---------------------------------------------------------------------------

gboolean WebViewsImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  WebViewsImpl* b = w->owner;
  if (!w->config.closable) return TRUE;  // refused here; the framework never hears of it
  // The handler may close or replace the window itself, and the framework may drop its handle.
  std::shared_ptr<Window> keep = w->shared_from_this();
  bool may_close = b->events_ ? b->events_->on_close_requested(w->config.label) : true;
  if (may_close && keep->widget && !keep->silent) gtk_widget_destroy(keep->widget);
  return TRUE;
}

void WebViewsImpl::on_destroy(GtkWidget* widget, gpointer data) {
  auto* w = static_cast<Window*>(data);
  WebViewsImpl* b = w->owner;
  if (!w->widget) return;
  // Nothing of this window may call back into it once it is gone.
  g_signal_handlers_disconnect_by_data(widget, w);
  if (w->view) g_signal_handlers_disconnect_by_data(w->view.get(), w);
  if (w->content) g_signal_handlers_disconnect_by_data(w->content.get(), w);
  w->drop_pending();
  w->widget = nullptr;
  w->view.reset();
  w->content.reset();
  auto& live = b->live_windows_;
  live.erase(std::remove(live.begin(), live.end(), w), live.end());
  // Last: the framework drops its handle here, and with it possibly `w`.
  if (!w->silent && b->events_ && !b->tearing_down_) {
    std::string label = w->config.label;
    b->events_->on_window_destroyed(label);
  }
}

gboolean WebViewsImpl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Window*>(data)->state = event->new_window_state;
  return FALSE;
}

// -- the module's end -------------------------------------------------------------------------

bool WebViewsImpl::any_visible() const {
  return std::any_of(live_windows_.begin(), live_windows_.end(),
                     [](const Window* w) { return w->widget && gtk_widget_get_visible(w->widget) != FALSE; });
}

void WebViewsImpl::teardown() {
  if (tearing_down_) return;
  tearing_down_ = true;
  // The framework may still hold handles; they outlive the native objects harmlessly.
  while (!live_windows_.empty()) {
    Window* w = live_windows_.back();
    gtk_widget_destroy(w->widget);  // "destroy" takes it off the list
    if (!live_windows_.empty() && live_windows_.back() == w) live_windows_.pop_back();
  }
  web_.reset();
  js_.reset();
}

}  // namespace korvane::shell::gtk::detail

// The module's entry (web_module.hpp).
extern "C" korvane::shell::gtk::WebViews* korvane_web_views_new(const korvane::shell::gtk::WebHost& host) {
  try {
    return new korvane::shell::gtk::detail::WebViewsImpl(host);
  } catch (...) {
    korvane::util::log_escaped("web views", korvane::util::current_exception_message());
    return nullptr;
  }
}
