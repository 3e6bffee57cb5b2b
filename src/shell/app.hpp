#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "platform/app_storage.hpp"
#include "platform/credential_store.hpp"
#include "shell/app_context.hpp"
#include "shell/backend.hpp"
#include "util/error.hpp"
#include "util/hand_off.hpp"

namespace korvane::shell {

class App;
class Runtime;
struct Invocation;

struct AppConfig {
  // Replaced by the context's identifier when the context names one; one of the two is required.
  std::string bundle_id;
  // Where the application's resources (icons/) are.
  std::filesystem::path resource_dir;
  // Replaces the platform's per-user data directory (tests).
  std::optional<std::filesystem::path> data_dir;
  // Required.
  std::shared_ptr<platform::CredentialStore> credentials;
};

// Something that happened to a window, handed to the window-event handler on the main thread.
class WindowEvent {
 public:
  enum class Kind { close_requested, destroyed };
  explicit WindowEvent(Kind kind) : kind_(kind) {}
  [[nodiscard]] Kind kind() const { return kind_; }
  // Keeps the window open; meaningful for close_requested only.
  void prevent_close() { prevented_ = true; }
  [[nodiscard]] bool close_prevented() const { return prevented_; }

 private:
  Kind kind_;
  bool prevented_ = false;
};

// Events of the application's run loop, handed to the run-event handler on the main thread.
struct RunEvent {
  enum class Kind {
    ready,           // after the setup hook succeeded
    reopen,          // the running application was activated again
    exit_requested,  // exit(code) (code set) or the platform's quit (no code); not cancellable
    exit,            // the loop has ended
  };
  Kind kind = Kind::ready;
  bool has_visible_windows = false;  // reopen
  std::optional<int> code;           // exit_requested, exit
};

class Window;
class WeakApp;
using WindowEventHandler = std::function<void(const Window& window, WindowEvent& event)>;
using RunEventHandler = std::function<void(const App& app, const RunEvent& event)>;
using SetupHook = std::function<util::Status(const App& app)>;
using TrayEventHandler = std::function<void(const App& app, const TrayIconEvent& event)>;
using MenuEventHandler = std::function<void(const App& app, const MenuEvent& event)>;
using InvokeHandler = std::function<bool(Invocation& invocation)>;

namespace detail {
class Host;
}

// What every handle to one application shares.
struct AppCore {
  AppConfig config;
  std::mutex state_mu;
  std::map<std::type_index, std::shared_ptr<void>> managed;
  std::unique_ptr<detail::Host> host;
  AppCore();
  ~AppCore();
};

// Everything an application is built from.
struct AppOptions {
  AppConfig config;
  AppContext context;
  // Required.
  std::unique_ptr<Backend> backend;
  InvokeHandler invoke;
  // Run on the main thread once the loop is ready, before any window exists. An error is fatal:
  // it is printed to standard error and the loop ends with code 1.
  SetupHook setup;
  WindowEventHandler window_event;
};

// A window by label. A handle outlives its window; operations on a closed window fail.
class Window {
 public:
  Window(std::shared_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] App app() const;
  [[nodiscard]] util::Status show() const;
  [[nodiscard]] util::Status hide() const;
  [[nodiscard]] util::Status set_focus() const;
  // Asks like a user's close: the window-event handler may keep the window open.
  [[nodiscard]] util::Status close() const;
  [[nodiscard]] util::Result<WindowState> state() const;
  // Sends a framework event to this window's page.
  [[nodiscard]] util::Status emit(const std::string& event, const nlohmann::json& payload) const;
  // emit_to, except that when the window exists and its page does not listen for the event yet
  // (a page still loading), the event is kept and delivered once the page listens for it; a later
  // one replaces a kept one of the same name, and the window's end drops it.
  [[nodiscard]] util::Status emit_to_or_keep(const std::string& label, const std::string& event,
                                             const nlohmann::json& payload) const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

// A tray icon by id.
class TrayIcon {
 public:
  TrayIcon(std::shared_ptr<AppCore> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}
  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] util::Status set_icon(const RgbaImage& image, bool as_template = false) const;
  [[nodiscard]] util::Status set_tooltip(std::optional<std::string> tooltip) const;
  [[nodiscard]] util::Status set_menu(std::vector<MenuItem> menu) const;
  [[nodiscard]] util::Status set_show_menu_on_left_click(bool on_left_click) const;
  // Handlers run on the main thread; setting one replaces the previous.
  void on_tray_event(TrayEventHandler handler) const;
  void on_menu_event(MenuEventHandler handler) const;
  // What the icon was last given.
  [[nodiscard]] TrayConfig config() const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string id_;
};

// The application handle: cheap to copy, every copy speaks for the same application. Every
// operation may be called from any thread: off the main thread it is carried there and the caller
// waits for its result; on the main thread it runs at once.
class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  // Starts the backend and creates the context's declared tray icon. Fails without a backend, a
  // credential store or a bundle identifier. When the backend finds another process of the
  // application running in the user's session, that one is asked to re-open, nothing is created,
  // and run() returns 0 at once without running the setup hook.
  static util::Result<App> build(AppOptions options);

  // A handle that does not keep the application alive, for tasks and timers that may outlive it.
  [[nodiscard]] WeakApp downgrade() const;

  // Runs the loop on the calling thread, which must be the one that built the application;
  // returns the exit code.
  int run(RunEventHandler on_run_event = {}) const;
  // run(), then ends the process with the code at once: tasks still running are not awaited.
  [[noreturn]] void run_to_exit(RunEventHandler on_run_event = {}) const;
  // Ends the loop; run() returns `code`.
  void exit(int code) const;

  // The per-user data directory for the bundle identifier; not created here.
  [[nodiscard]] util::Result<std::filesystem::path> data_dir() const;
  [[nodiscard]] const std::filesystem::path& resource_dir() const { return core_->config.resource_dir; }
  [[nodiscard]] const std::string& bundle_id() const { return core_->config.bundle_id; }
  [[nodiscard]] platform::CredentialStore& credentials() const { return *core_->config.credentials; }
  // What the state files need: data directory, credential store, bundle identifier.
  [[nodiscard]] platform::AppStorage storage() const;
  [[nodiscard]] const AppContext& context() const;
  [[nodiscard]] Runtime& runtime() const;

  // Windows by label.
  [[nodiscard]] std::optional<Window> get_window(const std::string& label) const;
  [[nodiscard]] std::vector<std::string> window_labels() const;
  // Fails when a window with the label exists.
  [[nodiscard]] util::Result<Window> build_window(WindowConfig config) const;
  [[nodiscard]] util::Status show_window(const std::string& label) const;
  [[nodiscard]] util::Status hide_window(const std::string& label) const;
  [[nodiscard]] util::Status focus_window(const std::string& label) const;
  [[nodiscard]] util::Status close_window(const std::string& label) const;

  // Tray icons by id; nullopt when none has the id.
  [[nodiscard]] std::optional<TrayIcon> tray_by_id(const std::string& id) const;

  // Framework events to the pages: to one window label (nothing when no such window), or to all.
  [[nodiscard]] util::Status emit_to(const std::string& label, const std::string& event,
                                     const nlohmann::json& payload) const;
  [[nodiscard]] util::Status emit(const std::string& event, const nlohmann::json& payload) const;
  // emit_to, except that when the window exists and its page does not listen for the event yet
  // (a page still loading), the event is kept and delivered once the page listens for it; a later
  // one replaces a kept one of the same name, and the window's end drops it.
  [[nodiscard]] util::Status emit_to_or_keep(const std::string& label, const std::string& event,
                                             const nlohmann::json& payload) const;

  [[nodiscard]] util::Status notify(const Notification& notification) const;
  // The system's default handler, without waiting for it; no scope test (that is for pages).
  [[nodiscard]] util::Status open_url(const std::string& url) const;

  // Managed state, one value per type, shared by every handle.
  template <typename T>
  void manage(std::shared_ptr<T> value) const {
    std::lock_guard lock(core_->state_mu);
    core_->managed[std::type_index(typeid(T))] = std::move(value);
  }
  // The managed value of type T, made (value-initialised) and managed on first use.
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> state_or_make() const {
    std::lock_guard lock(core_->state_mu);
    auto& slot = core_->managed[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return std::static_pointer_cast<T>(slot);
  }
  // nullptr when nothing of that type is managed.
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    std::lock_guard lock(core_->state_mu);
    auto it = core_->managed.find(std::type_index(typeid(T)));
    return it == core_->managed.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Runs `f` on the main thread and returns its result (a util::Result or util::Status); at once
  // when already there. Called from another thread, an exception `f` throws comes back as an error
  // with its message, and when the loop has ended before `f` ran, an error says so.
  template <typename F>
  std::invoke_result_t<F> on_main(F&& f) const {
    using R = std::invoke_result_t<F>;
    if (is_main_thread()) return f();
    return util::hand_off<R>([this](std::function<void()> task) { post_to_main(std::move(task)); }, f,
                             "the application's main loop has ended");
  }
  [[nodiscard]] bool is_main_thread() const;

  [[nodiscard]] const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  // Queues `task` on the main thread; a task the loop will not run is destroyed unrun.
  void post_to_main(std::function<void()> task) const;
  std::shared_ptr<AppCore> core_;
};

// A weak application handle: nullopt from lock() once every App of the application is gone.
class WeakApp {
 public:
  WeakApp() = default;
  explicit WeakApp(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}
  [[nodiscard]] std::optional<App> lock() const {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    return App(std::move(core));
  }

 private:
  std::weak_ptr<AppCore> core_;
};

inline WeakApp App::downgrade() const {
  return WeakApp(core_);
}

}  // namespace korvane::shell
