#include "testing/headless_backend.hpp"

#include <future>
#include <stdexcept>

#include <fmt/format.h>

#include "util/guard.hpp"

namespace korvane::shell {

util::Status HeadlessBackend::start(BackendEvents& events, const AppContext& /*context*/) {
  events_ = &events;
  main_ = std::this_thread::get_id();
  return {};
}

int HeadlessBackend::run() {
  {
    std::lock_guard lock(mu_);
    if (exit_code_) {
      ended_ = true;
      return *exit_code_;
    }
    running_ = true;
  }
  events_->on_ready();
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
    if (exit_code_) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // As on the desktop backend, a task that throws ends alone.
    util::guard("main-thread task", task);
    task = nullptr;
    lock.lock();
  }
  running_ = false;
  ended_ = true;
  std::deque<std::function<void()>> dropped;
  dropped.swap(queue_);
  int code = *exit_code_;
  lock.unlock();
  dropped.clear();  // unrun tasks tell their waiters so
  return code;
}

void HeadlessBackend::post(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (ended_) {
    lock.unlock();
    task = nullptr;
    return;
  }
  queue_.push_back(std::move(task));
  cv_.notify_one();
}

void HeadlessBackend::exit(int code) {
  std::lock_guard lock(mu_);
  if (!is_main()) ++off_main_;
  calls_.push_back(fmt::format("exit {}", code));
  if (!exit_code_) exit_code_ = code;
  cv_.notify_all();
}

util::Status HeadlessBackend::check(const std::string& op, const std::string& what) {
  std::lock_guard lock(mu_);
  if (!is_main()) ++off_main_;
  calls_.push_back(what.empty() ? op : op + " " + what);
  auto it = failures_.find(op);
  if (it != failures_.end()) return util::fail(it->second);
  return {};
}

util::Status HeadlessBackend::create_window(const WindowConfig& config) {
  if (auto s = check("create_window", config.label); !s) return s;
  std::lock_guard lock(mu_);
  WindowRecord rec{config, config.visible, config.visible && config.focused};
  if (rec.focused) {
    for (auto& [_, w] : windows_) w.focused = false;
  }
  windows_[config.label] = std::move(rec);
  return {};
}

util::Status HeadlessBackend::show_window(const std::string& label) {
  if (auto s = check("show_window", label); !s) return s;
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return util::fail("no native window " + label);
  it->second.visible = true;
  return {};
}

util::Status HeadlessBackend::hide_window(const std::string& label) {
  if (auto s = check("hide_window", label); !s) return s;
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return util::fail("no native window " + label);
  it->second.visible = false;
  it->second.focused = false;
  return {};
}

util::Status HeadlessBackend::focus_window(const std::string& label) {
  if (auto s = check("focus_window", label); !s) return s;
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return util::fail("no native window " + label);
  for (auto& [_, w] : windows_) w.focused = false;
  it->second.focused = it->second.visible;
  return {};
}

util::Status HeadlessBackend::close_window(const std::string& label) {
  if (auto s = check("close_window", label); !s) return s;
  {
    std::lock_guard lock(mu_);
    if (windows_.erase(label) == 0) return util::fail("no native window " + label);
  }
  events_->on_window_destroyed(label);
  return {};
}

util::Result<WindowState> HeadlessBackend::window_state(const std::string& label) {
  if (auto s = check("window_state", label); !s) return util::fail(s.error());
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return util::fail("no native window " + label);
  const auto& w = it->second;
  WindowState st;
  st.title = w.config.title;
  st.inner_size = w.config.inner_size;
  st.visible = w.visible;
  st.focused = w.focused;
  st.resizable = w.config.resizable;
  st.closable = w.config.closable;
  return st;
}

util::Status HeadlessBackend::create_tray(const TrayConfig& config) {
  if (auto s = check("create_tray", config.id); !s) return s;
  std::lock_guard lock(mu_);
  trays_[config.id] = config;
  return {};
}

util::Status HeadlessBackend::set_tray_icon(const std::string& id, const RgbaImage& image, bool as_template) {
  if (auto s = check("set_tray_icon",
                     fmt::format("{} {}x{}{}", id, image.width, image.height, as_template ? " template" : ""));
      !s) {
    return s;
  }
  std::lock_guard lock(mu_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return util::fail("no native tray icon " + id);
  it->second.icon = image;
  it->second.icon_as_template = as_template;
  return {};
}

util::Status HeadlessBackend::set_tray_tooltip(const std::string& id, const std::optional<std::string>& tooltip) {
  if (auto s = check("set_tray_tooltip", id); !s) return s;
  std::lock_guard lock(mu_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return util::fail("no native tray icon " + id);
  it->second.tooltip = tooltip;
  return {};
}

util::Status HeadlessBackend::set_tray_menu(const std::string& id, const std::vector<MenuItem>& menu) {
  if (auto s = check("set_tray_menu", id); !s) return s;
  std::lock_guard lock(mu_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return util::fail("no native tray icon " + id);
  it->second.menu = menu;
  return {};
}

util::Status HeadlessBackend::set_tray_menu_on_left_click(const std::string& id, bool on_left_click) {
  if (auto s = check("set_tray_menu_on_left_click", id); !s) return s;
  std::lock_guard lock(mu_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return util::fail("no native tray icon " + id);
  it->second.menu_on_left_click = on_left_click;
  return {};
}

util::Status HeadlessBackend::deliver_event(const std::string& label, const PageEvent& event) {
  if (auto s = check("deliver_event", label + " " + event.event); !s) return s;
  std::lock_guard lock(mu_);
  if (!windows_.count(label)) return util::fail("no native window " + label);
  events_out_.push_back({label, event});
  return {};
}

void HeadlessBackend::deliver_answer(const std::string& label, uint64_t call_id, const InvokeAnswer& answer) {
  std::lock_guard lock(mu_);
  if (!is_main()) ++off_main_;
  calls_.push_back(fmt::format("deliver_answer {} {}", label, call_id));
  if (!windows_.count(label)) return;  // the window is gone: dropped
  answers_.push_back({label, call_id, answer});
}

util::Status HeadlessBackend::notify(const Notification& notification) {
  if (auto s = check("notify", notification.title); !s) return s;
  std::lock_guard lock(mu_);
  notifications_.push_back(notification);
  return {};
}

util::Status HeadlessBackend::open_url(const std::string& url) {
  if (auto s = check("open_url", url); !s) return s;
  std::lock_guard lock(mu_);
  urls_.push_back(url);
  return {};
}

void HeadlessBackend::fail(const std::string& op, const std::string& message) {
  std::lock_guard lock(mu_);
  failures_[op] = message;
}

void HeadlessBackend::clear_failure(const std::string& op) {
  std::lock_guard lock(mu_);
  failures_.erase(op);
}

void HeadlessBackend::on_main(std::function<void()> f) {
  if (is_main()) {
    f();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  post([f = std::move(f), done] {
    f();
    done->set_value();
  });
  try {
    future.get();
  } catch (const std::future_error&) {
    // The loop ended before it ran; a user gesture on a quit application is lost.
  }
}

bool HeadlessBackend::request_close(const std::string& label) {
  bool closed = false;
  on_main([&] {
    {
      std::lock_guard lock(mu_);
      calls_.push_back("user_close " + label);
      auto it = windows_.find(label);
      if (it == windows_.end() || !it->second.config.closable) return;
    }
    if (!events_->on_close_requested(label)) return;
    {
      std::lock_guard lock(mu_);
      if (windows_.erase(label) == 0) return;
    }
    closed = true;
    events_->on_window_destroyed(label);
  });
  return closed;
}

void HeadlessBackend::reopen(bool has_visible_windows) {
  on_main([&] { events_->on_reopen(has_visible_windows); });
}

void HeadlessBackend::request_exit() {
  on_main([&] {
    events_->on_exit_requested();
    exit(0);
  });
}

void HeadlessBackend::tray_event(const TrayIconEvent& event) {
  on_main([&] { events_->on_tray_event(event); });
}

void HeadlessBackend::menu_choice(const std::string& tray_id, const std::string& item_id) {
  on_main([&] { events_->on_menu_event(MenuEvent{tray_id, item_id}); });
}

void HeadlessBackend::invoke(InvokeRequest request) {
  on_main([&] { events_->on_invoke(std::move(request)); });
}

std::vector<std::string> HeadlessBackend::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::optional<HeadlessBackend::WindowRecord> HeadlessBackend::window(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<TrayConfig> HeadlessBackend::tray(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second;
}

std::vector<Notification> HeadlessBackend::notifications() const {
  std::lock_guard lock(mu_);
  return notifications_;
}

std::vector<std::string> HeadlessBackend::opened_urls() const {
  std::lock_guard lock(mu_);
  return urls_;
}

std::vector<HeadlessBackend::DeliveredEvent> HeadlessBackend::events() const {
  std::lock_guard lock(mu_);
  return events_out_;
}

std::vector<HeadlessBackend::DeliveredAnswer> HeadlessBackend::answers() const {
  std::lock_guard lock(mu_);
  return answers_;
}

std::vector<InvokeAnswer> HeadlessBackend::answers_for(uint64_t call_id) const {
  std::lock_guard lock(mu_);
  std::vector<InvokeAnswer> out;
  for (const auto& a : answers_) {
    if (a.call_id == call_id) out.push_back(a.answer);
  }
  return out;
}

std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

}  // namespace korvane::shell

namespace korvane::shell {
int HeadlessBackend::off_main_calls() const {
  std::lock_guard lock(mu_);
  return off_main_;
}
}  // namespace korvane::shell

namespace korvane::shell {

AppOptions with_test_defaults(AppOptions options) {
  if (!options.backend) options.backend = std::make_unique<HeadlessBackend>();
  if (!options.config.credentials) options.config.credentials = std::make_shared<platform::MemoryCredentialStore>();
  if (options.config.bundle_id.empty() && options.context.identifier.empty()) options.config.bundle_id = kTestBundleId;
  return options;
}

App headless_app(AppConfig config) {
  AppOptions options;
  options.config = std::move(config);
  auto built = App::build(with_test_defaults(std::move(options)));
  // The headless backend cannot fail to start.
  if (!built) throw std::runtime_error(built.error().chain());
  return *built;
}

BackgroundApp::BackgroundApp(AppOptions options, RunEventHandler on_run_event) {
  options = with_test_defaults(std::move(options));
  auto backend = std::make_unique<HeadlessBackend>();
  backend_ = backend.get();
  options.backend = std::move(backend);
  std::promise<util::Result<App>> built;
  auto future = built.get_future();
  thread_ = std::thread([this, &built, options = std::move(options), handler = std::move(on_run_event)]() mutable {
    auto result = App::build(std::move(options));
    if (!result) {
      built.set_value(std::move(result));
      return;
    }
    App app = *result;
    built.set_value(std::move(result));
    code_ = app.run(std::move(handler));
  });
  auto result = future.get();
  if (!result) {
    thread_.join();
    throw std::runtime_error(result.error().chain());
  }
  app_ = std::move(*result);
}

int BackgroundApp::stop(int code) {
  if (thread_.joinable()) {
    app_->exit(code);
    thread_.join();
  }
  return code_;
}

BackgroundApp::~BackgroundApp() {
  stop(0);
}

}  // namespace korvane::shell
