#pragma once
// A backend without a display: it keeps the state a real one would show, records every call, can
// be told to fail an operation, and lets a test play the user (close buttons, tray clicks, menu
// choices, re-open, quit) and the pages (bridge calls).
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "testing/memory_credential_store.hpp"

namespace korvane::shell {

class HeadlessBackend final : public Backend {
 public:
  static constexpr const char* kOrigin = "korvane://localhost";

  struct WindowRecord {
    WindowConfig config;
    bool visible = false;
    bool focused = false;
  };
  struct DeliveredEvent {
    std::string label;
    PageEvent event;
  };
  struct DeliveredAnswer {
    std::string label;
    uint64_t call_id = 0;
    InvokeAnswer answer;
  };

  // Backend
  util::Status start(BackendEvents& events, const AppContext& context) override;
  int run() override;
  void post(std::function<void()> task) override;
  void exit(int code) override;
  bool reopen_running_instance() override;
  [[nodiscard]] std::string app_origin() const override { return kOrigin; }
  util::Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config) override;
  util::Result<std::unique_ptr<NativeTray>> create_tray(const TrayConfig& config) override;
  util::Status notify(const Notification& notification) override;
  util::Status open_url(const std::string& url) override;

  // Failure injection: the operation named `op` fails with `message` until cleared. The names are
  // those of the label-free calls they stand for: "create_window", "show_window" (also the first
  // show of a window built visible), "hide_window", "focus_window", "close_window",
  // "window_state", "deliver_event", "create_tray", "set_tray_icon", "set_tray_tooltip",
  // "set_tray_menu", "set_tray_menu_on_left_click", "notify", "open_url".
  void fail(const std::string& op, const std::string& message);
  void clear_failure(const std::string& op);

  // The user and the pages. Callable from any thread: off the main thread they are carried there
  // (through post) and wait; on it they run at once.
  // A close button press; true when the window was closed. A non-closable window refuses it.
  bool request_close(const std::string& label);
  // The window is destroyed from outside (window manager, system), as a close nobody could refuse.
  void destroy_natively(const std::string& label);
  void reopen(bool has_visible_windows = false);
  // Before the application is built: another process of it runs in the session, so
  // reopen_running_instance() asks that one to re-open (recorded as "reopen_running_instance")
  // and says so.
  void run_elsewhere() { elsewhere_ = true; }
  // The platform's quit: the framework hears of it, then the loop ends with code 0.
  void request_exit();
  void tray_event(const TrayIconEvent& event);
  void menu_choice(const std::string& tray_id, const std::string& item_id);
  // A page call; the answer arrives in answers() under the request's call_id.
  void invoke(InvokeRequest request);

  // What was asked. Thread-safe snapshots. window() and tray() show the native objects alive now.
  [[nodiscard]] std::vector<std::string> calls() const;
  [[nodiscard]] std::optional<WindowRecord> window(const std::string& label) const;
  [[nodiscard]] std::optional<TrayConfig> tray(const std::string& id) const;
  [[nodiscard]] std::vector<Notification> notifications() const;
  [[nodiscard]] std::vector<std::string> opened_urls() const;
  [[nodiscard]] std::vector<DeliveredEvent> events() const;
  [[nodiscard]] std::vector<DeliveredAnswer> answers() const;
  // The answers to one call id (a correct framework gives exactly one).
  [[nodiscard]] std::vector<InvokeAnswer> answers_for(uint64_t call_id) const;
  [[nodiscard]] std::optional<int> exit_code() const;
  // Backend members (other than post) the framework called off the main thread: always 0 when
  // the threading contract holds.
  [[nodiscard]] int off_main_calls() const;

 private:
  class Window;
  class Tray;
  friend class Window;
  friend class Tray;

  util::Status check(const std::string& op, const std::string& what);
  // The failure told for `op`, without recording a call. Takes mu_.
  std::optional<std::string> failure(const std::string& op);
  // Under mu_.
  Window* live_window(const std::string& label) const;
  Tray* live_tray(const std::string& id) const;
  void on_main(std::function<void()> f);
  [[nodiscard]] bool is_main() const { return std::this_thread::get_id() == main_; }

  BackendEvents* events_ = nullptr;
  std::thread::id main_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool ended_ = false;
  std::optional<int> exit_code_;
  int off_main_ = 0;
  bool elsewhere_ = false;

  std::map<std::string, std::string> failures_;
  std::vector<std::string> calls_;
  // The native objects alive now, for the views above and for focus moving between windows; the
  // framework owns them and decides which exist.
  std::vector<Window*> windows_;
  std::vector<Tray*> trays_;
  uint64_t next_window_ = 0;
  std::vector<Notification> notifications_;
  std::vector<std::string> urls_;
  std::vector<DeliveredEvent> events_out_;
  std::vector<DeliveredAnswer> answers_;
};

// A headless application built on a thread of its own whose loop runs there until stop(), for
// tests of code that calls the application from worker threads (such calls wait for a running
// loop). The test's own thread then counts as a worker: its calls are carried to the loop thread.
class BackgroundApp {
 public:
  // Throws std::runtime_error when the application cannot be built.
  // The backend is a new headless one; with_test_defaults() fills in the rest.
  explicit BackgroundApp(AppOptions options = {}, RunEventHandler on_run_event = {});
  ~BackgroundApp();
  BackgroundApp(const BackgroundApp&) = delete;
  BackgroundApp& operator=(const BackgroundApp&) = delete;

  [[nodiscard]] const App& app() const { return *app_; }
  [[nodiscard]] HeadlessBackend& backend() const { return *backend_; }
  // Ends the loop with `code` (unless it has ended already) and returns run()'s result.
  int stop(int code = 0);

 private:
  std::thread thread_;
  std::optional<App> app_;
  HeadlessBackend* backend_ = nullptr;
  int code_ = 0;
};

// The bundle identifier of test applications that name none.
inline constexpr char kTestBundleId[] = "vn.korvane.test";

// `options` with a headless backend, an in-memory credential store and kTestBundleId where they
// give none.
AppOptions with_test_defaults(AppOptions options);

// A headless application with an empty context, built on the calling thread (state and data
// directory users); the defaults of with_test_defaults() apply.
App headless_app(AppConfig config = {});

}  // namespace korvane::shell
