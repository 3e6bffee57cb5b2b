#include "shell/gtk/gtk_backend.hpp"

#include "shell/gtk/gl_probe.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <map>
#include <mutex>

#include "platform/data_dir.hpp"
#include "shell/bridge_message.hpp"
#include "shell/facility.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/desktop.hpp"
#include "shell/gtk/guarded.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/origin.hpp"
#include "shell/gtk/tray.hpp"
#include "util/log.hpp"

namespace korvane::shell::gtk {

namespace {

using util::log::Target;

constexpr int kMaxReloads = 3;

class GtkBackend;

// One native window. Its web view exists from the first time the window is shown.
struct Window {
  GtkBackend* owner = nullptr;
  WindowConfig config;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GdkWindowState state = GdkWindowState(0);
  int reloads = 0;
  // Calls whose answer is still due, by call id.
  std::map<uint64_t, WebKitScriptMessageReply*> pending;

  void drop_pending() {
    for (auto& [id, reply] : pending) webkit_script_message_reply_unref(reply);
    pending.clear();
  }
};

GdkPixbuf* pixbuf_from(const RgbaView& view) {
  if (view.width == 0 || view.height == 0 || view.pixels == nullptr) return nullptr;
  GBytes* bytes = g_bytes_new(view.pixels, size_t{view.width} * view.height * 4);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(view.width), int(view.height),
                                                int(view.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (u == nullptr) return {};
  std::string origin;
  if (const char* host = g_uri_get_host(u); host && *host) {
    origin = std::string(g_uri_get_scheme(u)) + "://" + host;
    if (g_uri_get_port(u) != -1) origin += ":" + std::to_string(g_uri_get_port(u));
  } else {
    origin = "null";
  }
  g_uri_unref(u);
  return origin;
}

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkBackendOptions options) : options_(std::move(options)) {}

  ~GtkBackend() override { teardown(); }

  util::Status start(BackendEvents& events, const AppContext& context) override {
    events_ = &events;
    context_ = &context;
    main_.bind_to_current_thread();
    {
      // No GL driver while no window needs one (gl_probe.hpp).
      DeferredGlProbe deferred;
      if (!gtk_init_check(nullptr, nullptr)) return util::fail("cannot open the display");
    }
    assets_ = options_.assets ? options_.assets : asset_source_for(context);
    if (GdkPixbuf* icon = pixbuf_from(context.window_icon)) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
    g_set_prgname(context.identifier.c_str());
    if (!context.product_name.empty()) g_set_application_name(context.product_name.c_str());
    notifier_ = std::make_unique<Notifier>(context.product_name.empty() ? context.identifier : context.product_name);
    // A session's end and a terminal's interrupt are the platform asking the application to quit.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      signal_sources_.push_back(g_unix_signal_add(sig, &GtkBackend::on_signal, this));
    }
    return {};
  }

  int run() override {
    {
      std::lock_guard lock(exit_mu_);
      if (exit_requested_) {
        main_.stop();
        return exit_code_;
      }
      loop_ = g_main_loop_new(nullptr, FALSE);
    }
    // Runs first thing once the loop turns; tasks posted before run() follow it.
    post_front([this] {
      if (events_) events_->on_ready();
    });
    g_main_loop_run(loop_);
    main_.stop();
    teardown();
    std::lock_guard lock(exit_mu_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return exit_code_;
  }

  void post(std::function<void()> task) override { main_.post(std::move(task)); }

  void exit(int code) override {
    std::lock_guard lock(exit_mu_);
    if (exit_requested_) return;
    exit_requested_ = true;
    exit_code_ = code;
    if (loop_) {
      g_main_loop_quit(loop_);
      // Also when the loop has not begun to run yet: a quit before g_main_loop_run is lost.
      g_idle_add_full(G_PRIORITY_HIGH, &GtkBackend::quit_loop, g_main_loop_ref(loop_),
                      reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
    }
  }

  [[nodiscard]] std::string app_origin() const override { return gtk::app_origin(); }

  // -- windows --------------------------------------------------------------------------------

  util::Status create_window(const WindowConfig& config) override {
    if (windows_.count(config.label)) return util::fail(fmt::format("a window labelled {} exists", config.label));
    auto window = std::make_unique<Window>();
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
    g_signal_connect(widget, "delete-event", G_CALLBACK(guarded<&GtkBackend::on_delete>), window.get());
    g_signal_connect(widget, "destroy", G_CALLBACK(guarded<&GtkBackend::on_destroy>), window.get());
    g_signal_connect(widget, "window-state-event", G_CALLBACK(guarded<&GtkBackend::on_window_state>), window.get());
    Window* raw = window.get();
    windows_.emplace(config.label, std::move(window));
    if (config.visible) {
      if (auto shown = show(*raw); !shown) {
        // A window that failed to build is not kept: the label stays free for the next try.
        gtk_widget_destroy(raw->widget);  // "destroy" removes it
        if (auto it = windows_.find(config.label); it != windows_.end() && it->second.get() == raw) windows_.erase(it);
        return shown;
      }
      if (config.focused) present(*raw);
    }
    return {};
  }

  util::Status show_window(const std::string& label) override {
    Window* w = find(label);
    if (!w) return missing(label);
    return show(*w);
  }

  util::Status hide_window(const std::string& label) override {
    Window* w = find(label);
    if (!w) return missing(label);
    gtk_widget_hide(w->widget);
    return {};
  }

  util::Status focus_window(const std::string& label) override {
    Window* w = find(label);
    if (!w) return missing(label);
    present(*w);
    return {};
  }

  util::Status close_window(const std::string& label) override {
    Window* w = find(label);
    if (!w) return missing(label);
    gtk_widget_destroy(w->widget);  // "destroy" removes it and tells the framework
    return {};
  }

  util::Result<WindowState> window_state(const std::string& label) override {
    Window* w = find(label);
    if (!w) return missing(label);
    WindowState s;
    GtkWindow* gw = GTK_WINDOW(w->widget);
    s.title = gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "";
    int width = 0, height = 0;
    gtk_window_get_size(gw, &width, &height);
    s.inner_size = {uint32_t(width), uint32_t(height)};
    s.visible = gtk_widget_get_visible(w->widget);
    s.focused = gtk_window_is_active(gw);
    s.resizable = gtk_window_get_resizable(gw);
    s.closable = w->config.closable;
    s.decorated = gtk_window_get_decorated(gw);
    s.minimized = (w->state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s.maximized = (w->state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    s.fullscreen = (w->state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    s.scale_factor = gtk_widget_get_scale_factor(w->widget);
    return s;
  }

  // -- tray -----------------------------------------------------------------------------------

  util::Status create_tray(const TrayConfig& config) override {
    if (trays_.count(config.id)) return util::fail(fmt::format("a tray icon with id {} exists", config.id));
    if (!runtime_dir_) {
      auto dir = RuntimeDir::create(context_ ? context_->identifier : std::string("tray"));
      if (!dir) return util::fail(std::move(dir.error()).context("tray icon " + config.id));
      runtime_dir_ = std::move(*dir);
    }
    std::string indicator_id = (context_ ? context_->identifier + "-" : std::string()) + config.id;
    std::string tray_id = config.id;
    auto tray = TrayIcon::create(indicator_id, config, runtime_dir_->path(), [this, tray_id](const std::string& item) {
      if (events_ && !tearing_down_) events_->on_menu_event(MenuEvent{tray_id, item});
    });
    if (!tray) return util::fail(tray.error());
    trays_.emplace(config.id, std::move(*tray));
    return {};
  }

  util::Status set_tray_icon(const std::string& id, const RgbaImage& image, bool /*as_template*/) override {
    // Status-notifier hosts draw the image as given; there is no template rendering to ask for.
    TrayIcon* t = find_tray(id);
    if (!t) return missing_tray(id);
    return t->set_icon(image);
  }

  util::Status set_tray_tooltip(const std::string& id, const std::optional<std::string>& tooltip) override {
    TrayIcon* t = find_tray(id);
    if (!t) return missing_tray(id);
    t->set_tooltip(tooltip);
    return {};
  }

  util::Status set_tray_menu(const std::string& id, const std::vector<MenuItem>& menu) override {
    TrayIcon* t = find_tray(id);
    if (!t) return missing_tray(id);
    t->set_menu(menu);
    return {};
  }

  util::Status set_tray_menu_on_left_click(const std::string& id, bool /*on_left_click*/) override {
    // The host opens the menu on every click; the protocol reports no left click to the item.
    if (!find_tray(id)) return missing_tray(id);
    return {};
  }

  // -- pages ----------------------------------------------------------------------------------

  util::Status deliver_event(const std::string& label, const PageEvent& event) override {
    Window* w = find(label);
    if (!w) return missing(label);
    if (!w->view) return {};  // no page yet, so no listener
    nlohmann::json message = {
        {"event", event.event}, {"id", event.listener_id}, {"handler", event.handler}, {"payload", event.payload}};
    // Invalid UTF-8 in a payload is replaced, as in answers, rather than thrown at the caller.
    std::string script = deliver_event_script(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::string world(kBridgeWorld);
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), gssize(script.size()), world.c_str(), nullptr, nullptr,
                                        nullptr, nullptr);
    return {};
  }

  void deliver_answer(const std::string& label, uint64_t call_id, const InvokeAnswer& answer) override {
    Window* w = find(label);
    if (!w) return;
    auto it = w->pending.find(call_id);
    if (it == w->pending.end()) return;
    WebKitScriptMessageReply* reply = it->second;
    w->pending.erase(it);
    reply_envelope(reply, answer.ok, answer.value);
    webkit_script_message_reply_unref(reply);
  }

  // -- desktop --------------------------------------------------------------------------------

  util::Status notify(const Notification& notification) override {
    if (!notifier_) return util::fail("show notification: backend not started");
    return notifier_->show(notification);
  }

  util::Status open_url(const std::string& url) override { return open_with_default_handler(url); }

 private:
  // -- helpers --------------------------------------------------------------------------------

  Window* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  TrayIcon* find_tray(const std::string& id) {
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second.get();
  }
  static tl::unexpected<util::Error> missing(const std::string& label) {
    return util::fail(fmt::format("window not found: {}", label));
  }
  static tl::unexpected<util::Error> missing_tray(const std::string& id) {
    return util::fail(fmt::format("tray icon not found: {}", id));
  }

  void post_front(std::function<void()> fn) {
    auto* task = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          util::guard("main-thread task", *static_cast<std::function<void()>*>(data));
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  static gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_signal(gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    util::guard("quit signal", [&] {
      if (b->events_ && !b->tearing_down_) b->events_->on_exit_requested();
      // Unless the handler chose another code, the platform's request ends the loop with 0.
      b->exit(0);
    });
    return G_SOURCE_CONTINUE;
  }

  void present(Window& w) { gtk_window_present_with_time(GTK_WINDOW(w.widget), GDK_CURRENT_TIME); }

  util::Status show(Window& w) {
    if (!w.view) {
      if (auto built = build_view(w); !built) return built;
    }
    gtk_widget_show_all(w.widget);
    return {};
  }

  // -- web context and views ------------------------------------------------------------------

  void ensure_web_context() {
    if (web_) return;
    std::filesystem::path data;
    if (options_.web_data_dir) {
      data = *options_.web_data_dir;
    } else if (auto dir = platform::app_data_dir(context_->identifier)) {
      data = *dir / "webview";
    }
    std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / context_->identifier / "webview";
    if (options_.web_data_dir) cache = *options_.web_data_dir / "cache";
    WebKitWebsiteDataManager* manager =
        data.empty() ? webkit_website_data_manager_new_ephemeral()
                     : webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                       cache.c_str(), nullptr);
    web_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // Every file comes from memory; a memory cache only costs.
    webkit_web_context_set_cache_model(web_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(web_, scheme.c_str(), &GtkBackend::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  WebKitWebView* any_view() const {
    for (const auto& [label, w] : windows_) {
      if (w->view) return w->view;
    }
    return nullptr;
  }

  util::Status build_view(Window& w) {
    ensure_web_context();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string page = page_world_script();
    std::string isolated = isolated_world_script();
    std::string world(kBridgeWorld);
    WebKitUserScript* page_script =
        webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    WebKitUserScript* world_script =
        webkit_user_script_new_for_world(isolated.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page_script);
    webkit_user_content_manager_add_script(content, world_script);
    webkit_user_script_unref(page_script);
    webkit_user_script_unref(world_script);
    std::string handler(kMessageHandler);
    std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkBackend::on_message), &w);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                                world.c_str())) {
      g_object_unref(content);
      return util::fail("register the bridge handler");
    }
    // Views share one web process where they can.
    WebKitWebView* related = any_view();
    GObject* view = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                    "user-content-manager", content, nullptr))
                            : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager",
                                                    content, nullptr));
    w.content = content;
    w.view = WEBKIT_WEB_VIEW(view);
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), &w);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(guarded<&GtkBackend::on_web_process_terminated>), &w);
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
    webkit_web_view_load_uri(w.view, app_url(page_path).c_str());
    return {};
  }

  static void finish_with_error(WebKitURISchemeRequest* request, int code, const char* message) {
    GError* error = g_error_new(G_IO_ERROR, code, "%s", message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }

  // Every request is finished, also when serving it throws.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    bool finished = false;
    try {
      serve_scheme_request(request, static_cast<GtkBackend*>(self), finished);
    } catch (...) {
      util::log_escaped("asset request", util::current_exception_message());
      if (!finished) finish_with_error(request, G_IO_ERROR_FAILED, "the request could not be served");
    }
  }

  static void serve_scheme_request(WebKitURISchemeRequest* request, GtkBackend* b, bool& finished) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_uri(uri ? uri : "")) {
      finished = true;
      finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "not the application's origin");
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = b->assets_ ? b->assets_(path ? path : "/") : util::Result<ServedAsset>(util::fail("no assets"));
    if (!served) {
      util::log::debug(Target::Lib, "asset request {}: {}", path ? path : "", served.error().chain());
      const std::string message = served.error().outermost();
      finished = true;
      finish_with_error(request, G_IO_ERROR_NOT_FOUND, message.c_str());
      return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->media_type.c_str());
    if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    finished = true;
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A decision that cannot be made is a refusal (the default would let the navigation through).
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    try {
      return decide_policy(view, decision, type, data);
    } catch (...) {
      util::log_escaped("navigation policy", util::current_exception_message());
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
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
  void open_external(const std::string& url) {
    if (auto opened = open_with_default_handler(mailto_for_handler(url)); !opened) {
      util::log::warn(Target::Lib, "{}", opened.error().outermost());
    }
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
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

  // Answers travel as one JSON text, which the forwarder hands to the page unchanged.
  void reply_envelope(WebKitScriptMessageReply* reply, bool ok, const nlohmann::json& value) {
    std::string text =
        nlohmann::json{{"ok", ok}, {"value", value}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!js_) js_ = jsc_context_new();
    JSCValue* result = jsc_value_new_string(js_, text.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  }

  // A page call that cannot be taken in is answered with the reason, so the page never waits.
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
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

  static gboolean take_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data, bool& taken) {
    auto* w = static_cast<Window*>(data);
    GtkBackend* b = w->owner;
    auto refuse = [&](const std::string& why) {
      b->reply_envelope(reply, false, why);
      return TRUE;
    };
    if (!jsc_value_is_string(value)) return refuse("malformed bridge message");
    char* text = jsc_value_to_string(value);
    std::optional<nlohmann::json> parsed = parse_bridge_message(text);
    g_free(text);
    if (!parsed) return refuse("malformed bridge message");
    nlohmann::json& message = *parsed;
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      return refuse("malformed bridge message");
    }
    std::string command = message["cmd"].get<std::string>();
    // The view's own address is the authority; the forwarder's origin must agree with it.
    std::string origin = origin_of(webkit_web_view_get_uri(w->view));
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
    w->pending.emplace(request.call_id, webkit_script_message_reply_ref(reply));
    taken = true;
    if (b->events_ && !b->tearing_down_) b->events_->on_invoke(std::move(request));
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GtkBackend* b = w->owner;
    if (!w->config.closable) return TRUE;  // refused here; the framework never hears of it
    std::string label = w->config.label;
    bool may_close = b->events_ ? b->events_->on_close_requested(label) : true;
    // The handler may have closed or replaced the window itself.
    Window* still = b->find(label);
    if (may_close && still == w) gtk_widget_destroy(w->widget);
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GtkBackend* b = w->owner;
    std::string label = w->config.label;
    auto it = b->windows_.find(label);
    if (it == b->windows_.end() || it->second.get() != w) return;
    std::unique_ptr<Window> gone = std::move(it->second);
    b->windows_.erase(it);
    gone->drop_pending();
    if (gone->content) g_object_unref(gone->content);
    if (b->events_ && !b->tearing_down_) b->events_->on_window_destroyed(label);
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<Window*>(data)->state = event->new_window_state;
    return FALSE;
  }

  void teardown() {
    if (tearing_down_) return;
    tearing_down_ = true;
    main_.stop();
    for (guint id : signal_sources_) g_source_remove(id);
    signal_sources_.clear();
    while (!windows_.empty()) {
      Window* w = windows_.begin()->second.get();
      gtk_widget_destroy(w->widget);  // removes itself from windows_
      if (!windows_.empty() && windows_.begin()->second.get() == w) windows_.erase(windows_.begin());
    }
    trays_.clear();
    runtime_dir_.reset();
    notifier_.reset();
    if (web_) {
      g_object_unref(web_);
      web_ = nullptr;
    }
    if (js_) {
      g_object_unref(js_);
      js_ = nullptr;
    }
  }

  GtkBackendOptions options_;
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
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::unique_ptr<RuntimeDir> runtime_dir_;
  std::map<std::string, std::unique_ptr<TrayIcon>> trays_;
  std::unique_ptr<Notifier> notifier_;
  uint64_t next_call_id_ = 0;
  bool tearing_down_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend(GtkBackendOptions options) {
  return std::make_unique<GtkBackend>(std::move(options));
}

}  // namespace korvane::shell::gtk
