#include "shell/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "shell/host.hpp"
#include "util/guard.hpp"

namespace korvane::shell {

using detail::Host;

namespace {

util::Error no_window(const std::string& label) {
  return util::Error::format("no window labelled \"{}\"", label);
}
util::Error no_tray(const std::string& id) {
  return util::Error::format("no tray icon with id \"{}\"", id);
}

Host& host_of(const std::shared_ptr<AppCore>& core) {
  return *core->host;
}

}  // namespace

AppCore::AppCore() = default;
AppCore::~AppCore() = default;

// ---- Host ------------------------------------------------------------------------------------

// The program's handlers run here on behalf of the backend's callbacks; nothing they throw may
// reach the backend. A handler that throws counts as one that did nothing.
void Host::fire_run_event(const RunEvent& event) {
  if (run_event) util::guard("run-event handler", [&] { run_event(app(), event); });
}

void Host::on_ready() {
  if (setup) {
    util::Status status;
    try {
      status = setup(app());
    } catch (...) {
      status = util::fail(std::string(util::current_exception_message()));
    }
    if (!status) {
      std::fprintf(stderr, "error while running the setup hook: %s\n", status.error().chain().c_str());
      backend->exit(1);
      return;
    }
  }
  set_up = true;
  fire_run_event(RunEvent{RunEvent::Kind::ready, false, std::nullopt});
  // One re-open stands for any number that came meanwhile; a quit asked for meanwhile wins.
  if (auto visible = std::exchange(held_reopen, std::nullopt); visible && !exit_asked) on_reopen(*visible);
}

bool Host::on_close_requested(const std::string& label) {
  if (!has_window(label)) return true;
  WindowEvent event(WindowEvent::Kind::close_requested);
  if (window_event) util::guard("window-event handler", [&] { window_event(Window(core.lock(), label), event); });
  return !event.close_prevented();
}

void Host::on_window_destroyed(const std::string& label) {
  std::unique_ptr<NativeWindow> gone;
  {
    std::lock_guard lock(mu);
    auto it = windows.find(label);
    if (it == windows.end()) return;
    gone = std::move(it->second.native);
    windows.erase(it);
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [&](const detail::Listener& l) { return l.window == label; }),
                    listeners.end());
    kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const KeptEvent& k) { return k.label == label; }),
               kept.end());
  }
  // Outside the lock: a native window that is still up is destroyed here, silently.
  gone.reset();
  WindowEvent event(WindowEvent::Kind::destroyed);
  if (window_event) util::guard("window-event handler", [&] { window_event(Window(core.lock(), label), event); });
}

void Host::on_reopen(bool has_visible_windows) {
  if (!set_up) {
    held_reopen = has_visible_windows;
    return;
  }
  fire_run_event(RunEvent{RunEvent::Kind::reopen, has_visible_windows, std::nullopt});
}

void Host::on_exit_requested() {
  exit_asked = true;
  fire_run_event(RunEvent{RunEvent::Kind::exit_requested, false, std::nullopt});
}

void Host::on_tray_event(const TrayIconEvent& event) {
  TrayEventHandler handler;
  {
    std::lock_guard lock(mu);
    auto it = trays.find(event.id);
    if (it == trays.end()) return;
    handler = it->second.on_tray;
  }
  if (handler) util::guard("tray-event handler", [&] { handler(app(), event); });
}

void Host::on_menu_event(const MenuEvent& event) {
  MenuEventHandler handler;
  {
    std::lock_guard lock(mu);
    auto it = trays.find(event.tray_id);
    if (it == trays.end()) return;
    handler = it->second.on_menu;
  }
  if (handler) util::guard("menu-event handler", [&] { handler(app(), event); });
}

void Host::on_invoke(InvokeRequest request) {
  util::guard("page call", [&] { detail::dispatch(*this, std::move(request)); });
}

NativeWindow* Host::native_window(const std::string& label) const {
  std::lock_guard lock(mu);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.native.get();
}

NativeTray* Host::native_tray(const std::string& id) const {
  std::lock_guard lock(mu);
  auto it = trays.find(id);
  return it == trays.end() ? nullptr : it->second.native.get();
}

void Host::deliver_answer(const std::string& label, uint64_t call_id, const InvokeAnswer& answer) {
  if (NativeWindow* w = native_window(label)) w->deliver_answer(call_id, answer);
}

util::Status Host::emit_event(const std::optional<std::string>& target_label, const std::string& event,
                              const nlohmann::json& payload, bool keep_unheard) {
  std::vector<detail::Listener> matched;
  {
    std::lock_guard lock(mu);
    for (const auto& l : listeners) {
      if (l.event != event) continue;
      bool hit = !target_label || (l.target ? *l.target == *target_label : l.window == *target_label);
      if (hit) matched.push_back(l);
    }
    if (matched.empty() && keep_unheard && target_label && windows.count(*target_label)) {
      auto same = [&](const KeptEvent& k) { return k.label == *target_label && k.event == event; };
      kept.erase(std::remove_if(kept.begin(), kept.end(), same), kept.end());
      kept.push_back(KeptEvent{*target_label, event, payload});
      return {};
    }
  }
  util::Status first;
  for (const auto& l : matched) {
    NativeWindow* w = native_window(l.window);
    if (!w) continue;  // its listeners leave with the window
    auto s = w->deliver_event(PageEvent{event, l.id, l.handler, payload});
    if (!s && first) first = s;
  }
  return first;
}

void Host::deliver_kept(const Listener& listener) {
  const std::string& heard = listener.target ? *listener.target : listener.window;
  std::vector<KeptEvent> due;
  {
    std::lock_guard lock(mu);
    auto it = std::stable_partition(
        kept.begin(), kept.end(), [&](const KeptEvent& k) { return !(k.label == heard && k.event == listener.event); });
    due.assign(std::make_move_iterator(it), std::make_move_iterator(kept.end()));
    kept.erase(it, kept.end());
  }
  for (auto& k : due) {
    // Posted, so the page has the listen's answer before the event.
    backend->post([this, listener, k = std::move(k)] {
      if (NativeWindow* w = native_window(listener.window)) {
        (void)w->deliver_event(PageEvent{k.event, listener.id, listener.handler, k.payload});
      }
    });
  }
}

// ---- Window ----------------------------------------------------------------------------------

App Window::app() const {
  return App(core_);
}
util::Status Window::show() const {
  return app().show_window(label_);
}
util::Status Window::hide() const {
  return app().hide_window(label_);
}
util::Status Window::set_focus() const {
  return app().focus_window(label_);
}
util::Status Window::close() const {
  return app().close_window(label_);
}
util::Status Window::emit(const std::string& event, const nlohmann::json& payload) const {
  return app().emit_to(label_, event, payload);
}
util::Result<WindowState> Window::state() const {
  App a(core_);
  return a.on_main([&]() -> util::Result<WindowState> {
    NativeWindow* w = host_of(core_).native_window(label_);
    if (!w) return util::fail(no_window(label_));
    return w->state();
  });
}

// ---- TrayIcon --------------------------------------------------------------------------------

namespace {

template <typename Op>
util::Status tray_op(const std::shared_ptr<AppCore>& core, const std::string& id, Op op) {
  App app(core);
  return app.on_main([&]() -> util::Status {
    auto& host = host_of(core);
    NativeTray* tray = host.native_tray(id);
    if (!tray) return util::fail(no_tray(id));
    return op(host, *tray);
  });
}

void update_tray(Host& host, const std::string& id, const std::function<void(TrayConfig&)>& change) {
  std::lock_guard lock(host.mu);
  auto it = host.trays.find(id);
  if (it != host.trays.end()) change(it->second.config);
}

}  // namespace

util::Status TrayIcon::set_icon(const RgbaImage& image, bool as_template) const {
  if (image.pixels.size() != size_t{image.width} * image.height * 4) {
    return util::fail(util::Error::format("tray image of {}x{} needs {} bytes, has {}", image.width, image.height,
                                          size_t{image.width} * image.height * 4, image.pixels.size()));
  }
  return tray_op(core_, id_, [&](Host& host, NativeTray& tray) -> util::Status {
    if (auto s = tray.set_icon(image, as_template); !s) return s;
    update_tray(host, id_, [&](TrayConfig& c) {
      c.icon = image;
      c.icon_as_template = as_template;
    });
    return {};
  });
}

util::Status TrayIcon::set_tooltip(std::optional<std::string> tooltip) const {
  return tray_op(core_, id_, [&](Host& host, NativeTray& tray) -> util::Status {
    if (auto s = tray.set_tooltip(tooltip); !s) return s;
    update_tray(host, id_, [&](TrayConfig& c) { c.tooltip = tooltip; });
    return {};
  });
}

util::Status TrayIcon::set_menu(std::vector<MenuItem> menu) const {
  for (const auto& item : menu) {
    if (!item.separator && item.id.empty()) return util::fail("a menu item needs an id");
  }
  return tray_op(core_, id_, [&](Host& host, NativeTray& tray) -> util::Status {
    if (auto s = tray.set_menu(menu); !s) return s;
    update_tray(host, id_, [&](TrayConfig& c) { c.menu = menu; });
    return {};
  });
}

util::Status TrayIcon::set_show_menu_on_left_click(bool on_left_click) const {
  return tray_op(core_, id_, [&](Host& host, NativeTray& tray) -> util::Status {
    if (auto s = tray.set_menu_on_left_click(on_left_click); !s) return s;
    update_tray(host, id_, [&](TrayConfig& c) { c.menu_on_left_click = on_left_click; });
    return {};
  });
}

void TrayIcon::on_tray_event(TrayEventHandler handler) const {
  auto& host = host_of(core_);
  std::lock_guard lock(host.mu);
  auto it = host.trays.find(id_);
  if (it != host.trays.end()) it->second.on_tray = std::move(handler);
}

void TrayIcon::on_menu_event(MenuEventHandler handler) const {
  auto& host = host_of(core_);
  std::lock_guard lock(host.mu);
  auto it = host.trays.find(id_);
  if (it != host.trays.end()) it->second.on_menu = std::move(handler);
}

TrayConfig TrayIcon::config() const {
  auto& host = host_of(core_);
  std::lock_guard lock(host.mu);
  auto it = host.trays.find(id_);
  return it == host.trays.end() ? TrayConfig{} : it->second.config;
}

// ---- App -------------------------------------------------------------------------------------

util::Result<App> App::build(AppOptions options) {
  // A forgotten store or backend would not show until credentials were lost at exit.
  if (!options.backend) return util::fail("build the application: no desktop backend given");
  if (!options.config.credentials) return util::fail("build the application: no credential store given");
  if (options.config.bundle_id.empty() && options.context.identifier.empty()) {
    return util::fail("build the application: no bundle identifier given");
  }
  auto core = std::make_shared<AppCore>();
  core->config = std::move(options.config);
  core->host = std::make_unique<Host>();
  auto& host = *core->host;
  host.core = core;
  host.context = std::move(options.context);
  // The context names the application; its data directory and credential items follow it.
  if (!host.context.identifier.empty()) core->config.bundle_id = host.context.identifier;
  host.backend = std::move(options.backend);
  host.invoke = std::move(options.invoke);
  host.setup = std::move(options.setup);
  host.window_event = std::move(options.window_event);
  host.main_thread = std::this_thread::get_id();

  if (auto s = host.backend->start(host, host.context); !s) {
    return util::fail(std::move(s.error()).context("start the desktop backend"));
  }
  if (host.backend->reopen_running_instance()) {
    // The copy already running shows its window; this one makes nothing and ends.
    host.backend->exit(0);
    return App(std::move(core));
  }
  const auto& decl = host.context.tray;
  if (!decl.id.empty()) {
    TrayConfig tray;
    tray.id = decl.id;
    tray.icon = RgbaImage::from_view(decl.icon);
    tray.icon_as_template = decl.icon_as_template;
    tray.menu_on_left_click = decl.menu_on_left_click;
    tray.title = decl.title;
    tray.tooltip = decl.tooltip;
    auto native = host.backend->create_tray(tray);
    if (!native) {
      return util::fail(std::move(native.error()).context(fmt::format("create the tray icon \"{}\"", decl.id)));
    }
    std::string id = tray.id;
    std::lock_guard lock(host.mu);
    host.trays[id] = detail::TrayRecord{std::move(tray), std::move(*native), {}, {}};
  }
  return App(std::move(core));
}

int App::run(RunEventHandler on_run_event) const {
  auto& host = host_of(core_);
  if (!is_main_thread()) {
    std::fprintf(stderr, "the application's loop must run on the thread that built it\n");
    std::abort();
  }
  host.run_event = std::move(on_run_event);
  int code = host.backend->run();
  host.fire_run_event(RunEvent{RunEvent::Kind::exit, false, code});
  return code;
}

void App::run_to_exit(RunEventHandler on_run_event) const {
  int code = run(std::move(on_run_event));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void App::exit(int code) const {
  auto& host = host_of(core_);
  (void)on_main([&]() -> util::Status {
    host.exit_asked = true;
    host.fire_run_event(RunEvent{RunEvent::Kind::exit_requested, false, code});
    host.backend->exit(code);
    return {};
  });
}

util::Result<std::filesystem::path> App::data_dir() const {
  return storage().data_dir();
}

platform::AppStorage App::storage() const {
  return platform::AppStorage(core_->config.bundle_id, core_->config.data_dir, core_->config.credentials);
}

const AppContext& App::context() const {
  return host_of(core_).context;
}

Runtime& App::runtime() const {
  auto& host = host_of(core_);
  std::call_once(host.runtime_once, [&] { host.runtime = std::make_unique<Runtime>(); });
  return *host.runtime;
}

bool App::is_main_thread() const {
  return host_of(core_).is_main();
}

void App::post_to_main(std::function<void()> task) const {
  host_of(core_).backend->post(std::move(task));
}

std::optional<Window> App::get_window(const std::string& label) const {
  if (!host_of(core_).has_window(label)) return std::nullopt;
  return Window(core_, label);
}

std::vector<std::string> App::window_labels() const {
  auto& host = host_of(core_);
  std::lock_guard lock(host.mu);
  std::vector<std::string> out;
  for (const auto& [label, _] : host.windows) out.push_back(label);
  return out;
}

util::Result<Window> App::build_window(WindowConfig config) const {
  return on_main([&]() -> util::Result<Window> {
    auto& host = host_of(core_);
    if (config.label.empty()) return util::fail("a window needs a label");
    if (host.has_window(config.label)) {
      return util::fail(util::Error::format("a window labelled \"{}\" already exists", config.label));
    }
    auto native = host.backend->create_window(config);
    if (!native) return util::fail(std::move(native.error()));
    {
      std::lock_guard lock(host.mu);
      host.windows[config.label] = detail::WindowRecord{config, std::move(*native)};
    }
    return Window(core_, config.label);
  });
}

namespace {

template <typename Op>
util::Status window_op(const App& app, const std::string& label, Op op) {
  return app.on_main([&]() -> util::Status {
    auto& host = host_of(app.core());
    NativeWindow* w = host.native_window(label);
    if (!w) return util::fail(no_window(label));
    return op(host, *w);
  });
}

}  // namespace

util::Status App::show_window(const std::string& label) const {
  return window_op(*this, label, [&](Host&, NativeWindow& w) { return w.show(); });
}
util::Status App::hide_window(const std::string& label) const {
  return window_op(*this, label, [&](Host&, NativeWindow& w) { return w.hide(); });
}
util::Status App::focus_window(const std::string& label) const {
  return window_op(*this, label, [&](Host&, NativeWindow& w) { return w.focus(); });
}
util::Status App::close_window(const std::string& label) const {
  return window_op(*this, label, [&](Host& h, NativeWindow&) -> util::Status {
    if (!h.on_close_requested(label)) return {};  // kept open by the handler
    // The handler may have closed or replaced it.
    NativeWindow* w = h.native_window(label);
    if (!w) return {};
    if (auto s = w->close(); !s) return s;
    h.on_window_destroyed(label);
    return {};
  });
}

std::optional<TrayIcon> App::tray_by_id(const std::string& id) const {
  auto& host = host_of(core_);
  std::lock_guard lock(host.mu);
  if (!host.trays.count(id)) return std::nullopt;
  return TrayIcon(core_, id);
}

util::Status App::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) const {
  return on_main([&] { return host_of(core_).emit_event(label, event, payload); });
}

util::Status App::emit_to_or_keep(const std::string& label, const std::string& event,
                                  const nlohmann::json& payload) const {
  return on_main([&] { return host_of(core_).emit_event(label, event, payload, /*keep_unheard=*/true); });
}

util::Status App::emit(const std::string& event, const nlohmann::json& payload) const {
  return on_main([&] { return host_of(core_).emit_event(std::nullopt, event, payload); });
}

util::Status App::notify(const Notification& notification) const {
  return on_main([&] { return host_of(core_).backend->notify(notification); });
}

util::Status App::open_url(const std::string& url) const {
  return on_main([&] { return host_of(core_).backend->open_url(url); });
}

}  // namespace korvane::shell
