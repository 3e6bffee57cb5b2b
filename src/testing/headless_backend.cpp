/*
 * A backend with no display, for tests. It runs posted tasks on the thread that calls run, and
 * keeps windows, trays, notifications, opened addresses and delivered events and answers in
 * memory. Each native call is also recorded by name in calls_. Tests make any named operation fail
 * through fail and clear_failure, and drive user gestures (closing, tray clicks, menu choices,
 * invokes, exit) through on_main, which runs them on the loop thread and waits. One mutex, mu_,
 * guards all recorded state, and handlers into the application are called with it released.
 * with_test_defaults, headless_app and BackgroundApp build an App around this backend;
 * BackgroundApp runs it on its own thread.
 */
#include "testing/headless_backend.hpp"

#include <algorithm>
#include <future>
#include <stdexcept>

#include <fmt/format.h>

#include "util/guard.hpp"

namespace korvane::shell {

util::Status HeadlessBackend::start(BackendEvents& events, const AppContext& /*context*/) {
  events_ = &events;
  // The thread that calls start counts as the main one; every recorded call made from any other
  // thread increments off_main_.
  main_ = std::this_thread::get_id();
  return {};
}

int HeadlessBackend::run() {
  {
    std::lock_guard lock(mu_);
    // An exit requested before run starts returns at once without on_ready. It also marks the loop
    // ended, so later posts are dropped.
    if (exit_code_) {
      ended_ = true;
      return *exit_code_;
    }
    running_ = true;
  }
  events_->on_ready();
  std::unique_lock lock(mu_);
  for (;;) {
    // Exit wins over pending work: once exit_code_ is set, the loop stops even while tasks remain
    // queued.
    cv_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
    if (exit_code_) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released while the task runs, so the task may post, exit or query the backend
    // without deadlocking.
    lock.unlock();
    // As on the desktop backend, a task that throws ends alone.
    util::guard("main-thread task", task);
    // The task, and whatever it captured, is destroyed before the lock is taken again, so
    // destructors of captured values may lock too.
    task = nullptr;
    lock.lock();
  }
  running_ = false;
  ended_ = true;
  // Leftover tasks are moved out and destroyed after unlocking. A task from on_main dropped this
  // way destroys its promise unset, and the waiter sees a broken promise.
  std::deque<std::function<void()>> dropped;
  dropped.swap(queue_);
  int code = *exit_code_;
  lock.unlock();
  dropped.clear();  // unrun tasks tell their waiters so
  return code;
}

void HeadlessBackend::post(std::function<void()> task) {
  std::unique_lock lock(mu_);
  // After the loop has ended, a task is destroyed unrun, outside the lock, instead of being
  // queued.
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
  // Only the first exit code counts; later calls are still recorded in calls_.
  if (!exit_code_) exit_code_ = code;
  cv_.notify_all();
}

bool HeadlessBackend::reopen_running_instance() {
  std::lock_guard lock(mu_);
  if (!is_main()) ++off_main_;
  // The call is recorded only when elsewhere_ is set, and that same flag is returned.
  if (elsewhere_) calls_.emplace_back("reopen_running_instance");
  return elsewhere_;
}

// Records the op, with its subject when one is given, and then fails with the message set by fail
// for that op, if any; a failing call is still recorded.
util::Status HeadlessBackend::check(const std::string& op, const std::string& what) {
  std::lock_guard lock(mu_);
  if (!is_main()) ++off_main_;
  calls_.push_back(what.empty() ? op : op + " " + what);
  auto it = failures_.find(op);
  if (it != failures_.end()) return util::fail(it->second);
  return {};
}

std::optional<std::string> HeadlessBackend::failure(const std::string& op) {
  std::lock_guard lock(mu_);
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

// A window as a desktop would hold it: alive from creation until closed, dropped or destroyed
// from outside; gone, it refuses what it is asked.
class HeadlessBackend::Window final : public NativeWindow {
 public:
  // serial numbers windows in creation order, so a later window with the same label can be told
  // apart from the earlier one.
  Window(HeadlessBackend& backend, const WindowConfig& config) : backend_(backend) {
    record.config = config;
    std::lock_guard lock(backend_.mu_);
    serial = ++backend_.next_window_;
    backend_.windows_.push_back(this);
  }
  // Dropping the window object makes it gone just as closing does, and removes it from the live
  // list.
  ~Window() override {
    std::lock_guard lock(backend_.mu_);
    forget();
  }

  util::Status show() override {
    // The injected failure is checked before liveness, so an op set to fail fails even for a gone
    // window.
    KORVANE_CHECK(backend_.check("show_window", label()));
    std::lock_guard lock(backend_.mu_);
    if (gone_) return gone();
    record.visible = true;
    return {};
  }
  util::Status hide() override {
    KORVANE_CHECK(backend_.check("hide_window", label()));
    std::lock_guard lock(backend_.mu_);
    if (gone_) return gone();
    record.visible = false;
    record.focused = false;
    return {};
  }
  util::Status focus() override {
    KORVANE_CHECK(backend_.check("focus_window", label()));
    std::lock_guard lock(backend_.mu_);
    if (gone_) return gone();
    take_focus();
    return {};
  }
  util::Status close() override {
    KORVANE_CHECK(backend_.check("close_window", label()));
    std::lock_guard lock(backend_.mu_);
    if (gone_) return gone();
    forget();
    return {};
  }
  util::Result<WindowState> state() override {
    KORVANE_CHECK(backend_.check("window_state", label()));
    std::lock_guard lock(backend_.mu_);
    if (gone_) return gone();
    WindowState st;
    st.title = record.config.title;
    st.inner_size = record.config.inner_size;
    st.visible = record.visible;
    st.focused = record.focused;
    st.resizable = record.config.resizable;
    st.closable = record.config.closable;
    return st;
  }
  util::Status deliver_event(const PageEvent& event) override {
    KORVANE_CHECK(backend_.check("deliver_event", label() + " " + event.event));
    std::lock_guard lock(backend_.mu_);
    if (gone_) return gone();
    backend_.events_out_.push_back({label(), event});
    return {};
  }
  void deliver_answer(uint64_t call_id, const InvokeAnswer& answer) override {
    std::lock_guard lock(backend_.mu_);
    if (!backend_.is_main()) ++backend_.off_main_;
    backend_.calls_.push_back(fmt::format("deliver_answer {} {}", label(), call_id));
    if (gone_) return;  // its page is gone: dropped
    backend_.answers_.push_back({label(), call_id, answer});
  }

  // Under the backend's lock.
  void take_focus() {
    // At most one window holds focus. A hidden window takes focus away from the others but holds
    // none itself.
    for (Window* w : backend_.windows_) w->record.focused = false;
    record.focused = record.visible;
  }
  // Under the backend's lock: the native window is no more.
  void forget() {
    gone_ = true;
    auto& live = backend_.windows_;
    // Erasing by pointer means forgetting an already gone window changes nothing.
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
  }
  [[nodiscard]] const std::string& label() const { return record.config.label; }

  WindowRecord record;
  uint64_t serial = 0;

 private:
  tl::unexpected<util::Error> gone() const { return util::fail("no native window " + label()); }

  HeadlessBackend& backend_;
  bool gone_ = false;
};

class HeadlessBackend::Tray final : public NativeTray {
 public:
  Tray(HeadlessBackend& backend, TrayConfig c) : config(std::move(c)), backend_(backend) {
    std::lock_guard lock(backend_.mu_);
    backend_.trays_.push_back(this);
  }
  ~Tray() override {
    std::lock_guard lock(backend_.mu_);
    auto& live = backend_.trays_;
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
  }

  util::Status set_icon(const RgbaImage& image, bool as_template) override {
    if (auto s = backend_.check("set_tray_icon", fmt::format("{} {}x{}{}", config.id, image.width, image.height,
                                                             as_template ? " template" : ""));
        !s) {
      return s;
    }
    std::lock_guard lock(backend_.mu_);
    config.icon = image;
    config.icon_as_template = as_template;
    return {};
  }
  util::Status set_tooltip(const std::optional<std::string>& tooltip) override {
    KORVANE_CHECK(backend_.check("set_tray_tooltip", config.id));
    std::lock_guard lock(backend_.mu_);
    config.tooltip = tooltip;
    return {};
  }
  util::Status set_menu(const std::vector<MenuItem>& menu) override {
    KORVANE_CHECK(backend_.check("set_tray_menu", config.id));
    std::lock_guard lock(backend_.mu_);
    config.menu = menu;
    return {};
  }
  util::Status set_menu_on_left_click(bool on_left_click) override {
    KORVANE_CHECK(backend_.check("set_tray_menu_on_left_click", config.id));
    std::lock_guard lock(backend_.mu_);
    config.menu_on_left_click = on_left_click;
    return {};
  }

  TrayConfig config;

 private:
  HeadlessBackend& backend_;
};

// With two live windows of one label, the one created first is found. Callers hold mu_.
HeadlessBackend::Window* HeadlessBackend::live_window(const std::string& label) const {
  for (Window* w : windows_) {
    if (w->record.config.label == label) return w;
  }
  return nullptr;
}

HeadlessBackend::Tray* HeadlessBackend::live_tray(const std::string& id) const {
  for (Tray* t : trays_) {
    if (t->config.id == id) return t;
  }
  return nullptr;
}

util::Result<std::unique_ptr<NativeWindow>> HeadlessBackend::create_window(const WindowConfig& config) {
  KORVANE_CHECK(check("create_window", config.label));
  auto window = std::make_unique<Window>(*this, config);
  // The show_window failure is checked without recording a call. Returning then drops the new
  // window, whose destructor removes it from the live list.
  if (config.visible) {
    // The first show of a window built visible; one that fails takes the window with it.
    if (auto why = failure("show_window")) return util::fail(*why);
    std::lock_guard lock(mu_);
    window->record.visible = true;
    // Focus is only taken when the window is also built visible.
    if (config.focused) window->take_focus();
  }
  return std::unique_ptr<NativeWindow>(std::move(window));
}

util::Result<std::unique_ptr<NativeTray>> HeadlessBackend::create_tray(const TrayConfig& config) {
  KORVANE_CHECK(check("create_tray", config.id));
  return std::unique_ptr<NativeTray>(std::make_unique<Tray>(*this, config));
}

util::Status HeadlessBackend::notify(const Notification& notification) {
  KORVANE_CHECK(check("notify", notification.title));
  std::lock_guard lock(mu_);
  notifications_.push_back(notification);
  return {};
}

util::Status HeadlessBackend::open_url(const std::string& url) {
  KORVANE_CHECK(check("open_url", url));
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
  // On the loop thread the gesture runs directly; posting it and waiting would block the very loop
  // that must run it.
  if (is_main()) {
    f();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // The promise is shared, so the task owns it. If the task is dropped unrun, the promise breaks
  // and future.get throws.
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
    // The serial, not the label, identifies the window across the handler call, which runs
    // unlocked.
    uint64_t serial = 0;
    {
      std::lock_guard lock(mu_);
      calls_.push_back("user_close " + label);
      Window* w = live_window(label);
      if (!w || !w->record.config.closable) return;
      serial = w->serial;
    }
    // A handler returning false vetoes the close, and the window stays live.
    if (!events_->on_close_requested(label)) return;
    {
      // The handler may have closed the window, or closed it and built another one.
      std::lock_guard lock(mu_);
      Window* w = live_window(label);
      if (!w || w->serial != serial) return;
      w->forget();
    }
    closed = true;
    // on_window_destroyed is sent only when this close removed the very window the user asked to
    // close.
    events_->on_window_destroyed(label);
  });
  return closed;
}

void HeadlessBackend::destroy_natively(const std::string& label) {
  on_main([&] {
    {
      std::lock_guard lock(mu_);
      calls_.push_back("native_destroy " + label);
      Window* w = live_window(label);
      // A label with no live window gets the call recorded and nothing else.
      if (!w) return;
      w->forget();
    }
    events_->on_window_destroyed(label);
  });
}

void HeadlessBackend::reopen(bool has_visible_windows) {
  on_main([&] { events_->on_reopen(has_visible_windows); });
}

void HeadlessBackend::request_exit() {
  on_main([&] {
    events_->on_exit_requested();
    // exit(0) runs after the handler, so an exit code the handler set first takes precedence.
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
  Window* w = live_window(label);
  if (!w) return std::nullopt;
  return w->record;
}

std::optional<TrayConfig> HeadlessBackend::tray(const std::string& id) const {
  std::lock_guard lock(mu_);
  Tray* t = live_tray(id);
  if (!t) return std::nullopt;
  return t->config;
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

// Collects every answer with that call id across all windows, in delivery order, so a test can see
// a call answered twice.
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

// Fills in only what the caller left unset: a headless backend, an in-memory credential store, and
// the test bundle id when neither a bundle id nor a context identifier is given.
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
  // built is captured by reference; the constructor waits on its future before leaving. The thread
  // takes its own App from the result before handing the result over, then runs it, and run's
  // return lands in code_.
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
  // On a failed build the thread has already returned, so joining does not block.
  if (!result) {
    thread_.join();
    throw std::runtime_error(result.error().chain());
  }
  app_ = std::move(*result);
}

// A second stop only returns code_, which is what run returned: the first exit code given, not
// necessarily this call's code.
int BackgroundApp::stop(int code) {
  if (thread_.joinable()) {
    app_->exit(code);
    thread_.join();
  }
  return code_;
}

BackgroundApp::~BackgroundApp() {
  // Destruction stops the loop with code 0 when stop was not called before.
  stop(0);
}

}  // namespace korvane::shell
