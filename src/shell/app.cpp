/*
 * App is a handle over a shared AppCore whose Host holds the backend, the window and tray maps,
 * and the event handlers. build checks the options, wires up the Host, starts the backend and
 * creates the declared tray. run then drives the backend's loop on the thread that built the app.
 * Window, tray and event operations go through on_main or window_op, while reads of the window and
 * tray maps take host.mu.
 */
#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "shell/host.hpp"

namespace korvane::shell {

using detail::Host;
using detail::host_of;
using detail::no_window;

AppCore::AppCore() = default;
AppCore::~AppCore() = default;

// The options are consumed: their callbacks and backend are moved into the Host.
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
  // run checks against this thread id, so the thread that calls build must also call run.
  host.main_thread = std::this_thread::get_id();

  // The backend is started first because the running-instance check below asks the started
  // backend.
  if (auto s = host.backend->start(host, host.context); !s) {
    return util::fail(std::move(s.error()).context("start the desktop backend"));
  }
  if (host.backend->reopen_running_instance()) {
    // The copy already running shows its window; this one makes nothing and ends.
    host.backend->exit(0);
    // An App is still returned, with the backend's exit already requested and no tray or window
    // made.
    return App(std::move(core));
  }
  const auto& decl = host.context.tray;
  // An empty tray id means no tray was declared.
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
      // A tray that cannot be created fails the whole build, and the message names its id.
      return util::fail(std::move(native.error()).context(fmt::format("create the tray icon \"{}\"", decl.id)));
    }
    // The id is copied because `tray` is moved into the record that the id keys.
    std::string id = tray.id;
    // The map is locked because tray_by_id reads it under the same mutex.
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
  // The handler is set before the loop starts, so events fired during the loop reach it.
  host.run_event = std::move(on_run_event);
  int code = host.backend->run();
  // The exit event is fired after the loop returns and carries the loop's own code.
  host.fire_run_event(RunEvent{RunEvent::Kind::exit, false, code});
  return code;
}

void App::run_to_exit(RunEventHandler on_run_event) const {
  int code = run(std::move(on_run_event));
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips static destructors and atexit handlers, so the standard streams are flushed by
  // hand first.
  std::_Exit(code);
}

void App::exit(int code) const {
  auto& host = host_of(core_);
  // The result is dropped. The steps run in order: set the flag, tell the handler, then ask the
  // backend to exit.
  util::ignore_result(on_main([&]() -> util::Status {
    host.exit_asked = true;
    host.fire_run_event(RunEvent{RunEvent::Kind::exit_requested, false, code});
    host.backend->exit(code);
    return {};
  }));
}

util::Result<std::filesystem::path> App::data_dir() const {
  return storage().data_dir();
}

platform::AppStorage App::storage() const {
  // A fresh AppStorage is built on each call from the config, whose bundle_id build may have
  // replaced.
  return platform::AppStorage(core_->config.bundle_id, core_->config.data_dir, core_->config.credentials);
}

const AppContext& App::context() const {
  return host_of(core_).context;
}

Runtime& App::runtime() const {
  auto& host = host_of(core_);
  // call_once creates the Runtime on first use, exactly once, even when several threads race to
  // use it.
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
  // The labels are copied under the lock, so the caller gets a snapshot that later changes do not
  // touch.
  for (const auto& [label, _] : host.windows) out.push_back(label);
  return out;
}

util::Result<Window> App::build_window(WindowConfig config) const {
  return on_main([&]() -> util::Result<Window> {
    auto& host = host_of(core_);
    if (config.label.empty()) return util::fail("a window needs a label");
    // A duplicate label is rejected before any native window is created.
    if (host.has_window(config.label)) {
      return util::fail(util::Error::format("a window labelled \"{}\" already exists", config.label));
    }
    KORVANE_TRY(native, host.backend->create_window(config));
    {
      std::lock_guard lock(host.mu);
      // The record is stored only after native creation succeeded, and under host.mu because other
      // threads read the window map.
      host.windows[config.label] = detail::WindowRecord{config, std::move(native)};
    }
    return Window(core_, config.label);
  });
}

namespace {

// Looks up the native window by label inside on_main and hands it to `op`. An unknown label gives
// the no_window error without calling op.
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
    KORVANE_CHECK(w->close());
    // Runs after a successful native close, so the Host learns the window is gone.
    h.on_window_destroyed(label);
    return {};
  });
}

std::optional<TrayIcon> App::tray_by_id(const std::string& id) const {
  auto& host = host_of(core_);
  std::lock_guard lock(host.mu);
  // The lookup is under host.mu, but the returned handle carries only the core and the id.
  if (!host.trays.count(id)) return std::nullopt;
  return TrayIcon(core_, id);
}

util::Status App::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) const {
  return on_main([&] { return host_of(core_).emit_event(label, event, payload); });
}

util::Status App::emit_to_or_keep(const std::string& label, const std::string& event,
                                  const nlohmann::json& payload) const {
  // Unlike emit_to, this passes keep_unheard as true.
  return on_main([&] { return host_of(core_).emit_event(label, event, payload, /*keep_unheard=*/true); });
}

util::Status App::emit(const std::string& event, const nlohmann::json& payload) const {
  // A nullopt label gives the event no single target window.
  return on_main([&] { return host_of(core_).emit_event(std::nullopt, event, payload); });
}

util::Status App::notify(const Notification& notification) const {
  return on_main([&] { return host_of(core_).backend->notify(notification); });
}

util::Status App::open_url(const std::string& url) const {
  return on_main([&] { return host_of(core_).backend->open_url(url); });
}

}  // namespace korvane::shell
