#include "shell/gtk/gtk_backend.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/glib_ptr.hpp"
#include "shell/gtk/desktop.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/origin.hpp"
#include "shell/gtk/session_name.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/gtk/web_module.hpp"
#include "util/log.hpp"
#include "util/process.hpp"

namespace korvane::shell::gtk {

namespace detail {

using platform::GObjectPtr;

class GtkBackend;

// A tray icon the framework holds; the backend drops the icon itself at teardown.
struct Tray {
  GtkBackend* owner = nullptr;
  std::unique_ptr<TrayIcon> icon;
};

// The executable's half of the backend; windows come from the web views' module, loaded when the
// first one is created.
class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkBackendOptions options) : options_(std::move(options)) {}

  ~GtkBackend() override { teardown(); }

  util::Status start(BackendEvents& events, const AppContext& context) override;
  int run() override;
  void post(std::function<void()> task) override { main_.post(std::move(task)); }
  void exit(int code) override;
  bool reopen_running_instance() override;
  [[nodiscard]] std::string app_origin() const override;

  util::Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config) override;
  util::Result<std::unique_ptr<NativeTray>> create_tray(const TrayConfig& config) override;
  void forget_tray(Tray* t);

  util::Status notify(const Notification& notification) override;
  util::Status open_url(const std::string& url) override;

 private:
  void post_front(std::function<void()> fn);
  static gboolean quit_loop(gpointer loop);
  static gboolean on_signal(gpointer self);
  void teardown();

  GtkBackendOptions options_;
  MainThread main_;
  BackendEvents* events_ = nullptr;
  const AppContext* context_ = nullptr;
  AssetSource assets_;
  std::mutex exit_mu_;
  platform::GMainLoopPtr loop_;
  bool exit_requested_ = false;
  int exit_code_ = 0;
  std::vector<guint> signal_sources_;
  std::unique_ptr<WebViews> web_views_;
  // The tray icons alive now, so that teardown can end them; the framework owns them.
  std::vector<Tray*> live_trays_;
  std::unique_ptr<RuntimeDir> runtime_dir_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<SessionName> session_name_;
  bool tearing_down_ = false;
};

namespace {

GObjectPtr<GdkPixbuf> pixbuf_from(const RgbaView& view) {
  if (view.width == 0 || view.height == 0 || view.pixels == nullptr) return {};
  auto bytes = platform::GBytesPtr::adopt(g_bytes_new(view.pixels, size_t{view.width} * view.height * 4));
  return platform::adopt_object(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(view.width),
                                                          int(view.height), int(view.width * 4)));
}

}  // namespace

util::Status GtkBackend::start(BackendEvents& events, const AppContext& context) {
  events_ = &events;
  context_ = &context;
  main_.bind_to_current_thread();
  if (!gtk_init_check(nullptr, nullptr)) return util::fail("cannot open the display");
  assets_ = options_.assets ? options_.assets : asset_source_for(context);
  if (auto icon = pixbuf_from(context.window_icon)) gtk_window_set_default_icon(icon.get());
  g_set_prgname(context.identifier.c_str());
  if (!context.product_name.empty()) g_set_application_name(context.product_name.c_str());
  notifier_ = std::make_unique<Notifier>(context.product_name.empty() ? context.identifier : context.product_name);
  // A session's end and a terminal's interrupt are the platform asking the application to quit.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(sig, &GtkBackend::on_signal, this));
  }
  return {};
}

int GtkBackend::run() {
  {
    std::lock_guard lock(exit_mu_);
    if (exit_requested_) {
      main_.stop();
      return exit_code_;
    }
    loop_ = platform::GMainLoopPtr::adopt(g_main_loop_new(nullptr, FALSE));
  }
  // Runs first thing once the loop turns; tasks posted before run() follow it.
  post_front([this] {
    if (events_) events_->on_ready();
  });
  g_main_loop_run(loop_.get());
  main_.stop();
  teardown();
  std::lock_guard lock(exit_mu_);
  loop_.reset();
  return exit_code_;
}

void GtkBackend::exit(int code) {
  std::lock_guard lock(exit_mu_);
  if (exit_requested_) return;
  exit_requested_ = true;
  exit_code_ = code;
  if (loop_) {
    g_main_loop_quit(loop_.get());
    // Also when the loop has not begun to run yet: a quit before g_main_loop_run is lost. The
    // source owns the reference it is given.
    g_idle_add_full(G_PRIORITY_HIGH, &GtkBackend::quit_loop, platform::GMainLoopPtr(loop_).release(),
                    reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  }
}

bool GtkBackend::reopen_running_instance() {
  if (options_.one_per_session && context_ && !context_->identifier.empty()) {
    session_name_ = SessionName::claim(context_->identifier, [this] {
      if (!events_ || tearing_down_) return;
      events_->on_reopen(web_views_ && web_views_->any_visible());
    });
    if (session_name_->outcome() == SessionName::Claim::elsewhere) return true;
  }
  // Held until the setup hook has run, as a re-open from a later launch is.
  if (options_.reopen_at_start && events_) events_->on_reopen(false);
  return false;
}

std::string GtkBackend::app_origin() const {
  return gtk::app_origin();
}

// -- windows ----------------------------------------------------------------------------------

util::Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window(const WindowConfig& config) {
  if (!web_views_) {
    if (tearing_down_) return util::fail(fmt::format("window {}: the application is ending", config.label));
    WebHost host;
    host.events = events_;
    host.context = context_;
    host.web_data_dir = options_.web_data_dir;
    host.assets = assets_;
    // A module that cannot be loaded fails this window only; a later one tries again.
    auto loaded = load_web_views(options_.web_module, host);
    if (!loaded) return util::fail(std::move(loaded.error()).context(fmt::format("window {}", config.label)));
    web_views_ = std::move(*loaded);
  }
  return web_views_->create_window(config);
}

// -- tray -------------------------------------------------------------------------------------

namespace {

// The framework's handle of one tray icon.
class GtkTrayHandle final : public NativeTray {
 public:
  explicit GtkTrayHandle(std::unique_ptr<Tray> t) : t_(std::move(t)) {}
  ~GtkTrayHandle() override { t_->owner->forget_tray(t_.get()); }

  util::Status set_icon(const RgbaImage& image, bool /*as_template*/) override {
    // Status-notifier hosts draw the image as given; there is no template rendering to ask for.
    if (!t_->icon) return gone();
    return t_->icon->set_icon(image);
  }
  util::Status set_tooltip(const std::optional<std::string>& tooltip) override {
    if (!t_->icon) return gone();
    t_->icon->set_tooltip(tooltip);
    return {};
  }
  util::Status set_menu(const std::vector<MenuItem>& menu) override {
    if (!t_->icon) return gone();
    t_->icon->set_menu(menu);
    return {};
  }
  util::Status set_menu_on_left_click(bool /*on_left_click*/) override {
    // The host opens the menu on every click; the protocol reports no left click to the item.
    if (!t_->icon) return gone();
    return {};
  }

 private:
  static tl::unexpected<util::Error> gone() { return util::fail("the tray icon is gone"); }
  std::unique_ptr<Tray> t_;
};

}  // namespace

util::Result<std::unique_ptr<NativeTray>> GtkBackend::create_tray(const TrayConfig& config) {
  if (!runtime_dir_) {
    auto dir = RuntimeDir::create(context_ ? context_->identifier : std::string("tray"));
    if (!dir) return util::fail(std::move(dir.error()).context("tray icon " + config.id));
    runtime_dir_ = std::move(*dir);
  }
  std::string indicator_id = (context_ ? context_->identifier + "-" : std::string()) + config.id;
  std::string tray_id = config.id;
  KORVANE_TRY(icon,
              TrayIcon::create(indicator_id, config, runtime_dir_->path(), [this, tray_id](const std::string& item) {
                if (events_ && !tearing_down_) events_->on_menu_event(MenuEvent{tray_id, item});
              }));
  auto tray = std::make_unique<Tray>();
  tray->owner = this;
  tray->icon = std::move(icon);
  live_trays_.push_back(tray.get());
  return std::unique_ptr<NativeTray>(std::make_unique<GtkTrayHandle>(std::move(tray)));
}

void GtkBackend::forget_tray(Tray* t) {
  t->icon.reset();
  live_trays_.erase(std::remove(live_trays_.begin(), live_trays_.end(), t), live_trays_.end());
}

// -- desktop ----------------------------------------------------------------------------------

util::Status GtkBackend::notify(const Notification& notification) {
  if (!notifier_) return util::fail("show notification: backend not started");
  return notifier_->show(notification);
}

util::Status GtkBackend::open_url(const std::string& url) {
  return open_with_default_handler(url);
}

// -- helpers ----------------------------------------------------------------------------------

void GtkBackend::post_front(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        util::guard("main-thread task", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

gboolean GtkBackend::quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

gboolean GtkBackend::on_signal(gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  util::guard("quit signal", [&] {
    if (b->events_ && !b->tearing_down_) b->events_->on_exit_requested();
    // Unless the handler chose another code, the platform's request ends the loop with 0.
    b->exit(0);
  });
  return G_SOURCE_CONTINUE;
}

void GtkBackend::teardown() {
  if (tearing_down_) return;
  tearing_down_ = true;
  main_.stop();
  for (guint id : signal_sources_) g_source_remove(id);
  signal_sources_.clear();
  // A launch right after the loop's end is the session's new copy.
  session_name_.reset();
  // The framework may still hold handles; they outlive the native objects harmlessly. The module
  // stays loaded: its code runs when those handles go.
  if (web_views_) web_views_->teardown();
  for (Tray* t : live_trays_) t->icon.reset();
  live_trays_.clear();
  runtime_dir_.reset();
  notifier_.reset();
}

}  // namespace detail

void prepare_process_environment() {
  // Our pages are two small forms: Skia paints them on the CPU faster, and with some 50 MB less in
  // the web process, than through GL, which on a software GL display (a virtual machine, a remote
  // session, Xvfb) is itself emulated on the CPU. Without compositing neither process sets up GL
  // for a layer tree the pages do not need: the window comes up some 300 ms sooner and the web
  // process holds some 40 MB less. A value the user set is left alone, and only a value the user
  // set reaches the programs we start ourselves (the mail handler, the probes, the HTTPS helper).
  util::set_own_default("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  util::set_own_default("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
}

std::unique_ptr<Backend> make_gtk_backend(GtkBackendOptions options) {
  return std::make_unique<detail::GtkBackend>(std::move(options));
}

}  // namespace korvane::shell::gtk
