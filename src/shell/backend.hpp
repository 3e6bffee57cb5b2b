#pragma once
// The seam between the framework (shell::App and its bridge) and a platform's windowing system.
// A backend makes the native objects; the framework owns them and every decision (which window
// exists, whether a close goes ahead, who may invoke what, which page listener gets an event).
//
// Threading contract:
//  - Every Backend member except post(), and every member of the native objects it makes, is
//    called by the framework on the main thread only: the thread that built the application and
//    later calls run(). Members called before run() (start, create_tray, ...) are made on that
//    same thread, after start().
//  - post() may be called from any thread at any time, also before run() and after the loop ended.
//  - The backend calls every BackendEvents member on the main thread, from inside run() (start()
//    itself calls none).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_context.hpp"
#include "util/error.hpp"

namespace korvane::shell {

// Logical pixels of a window's content area.
struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// 8-bit RGBA pixels, rows from the top, alpha not premultiplied; pixels.size() == width*height*4.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  static RgbaImage from_view(const RgbaView& view);
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// What a new window is built with. The page is a path relative to the application's own origin
// ("index.html"), served from the context's asset table.
struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  bool resizable = true;
  // false: the close button is disabled and a user's close is refused by the backend itself.
  bool closable = true;
  bool centred = false;
  bool visible = true;  // shown once built
  bool focused = true;  // given the keyboard focus once shown
};

// A window's state as the backend sees it now.
struct WindowState {
  std::string title;
  Size inner_size;
  bool visible = false;
  bool focused = false;
  bool resizable = true;
  bool closable = true;
  bool decorated = true;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  double scale_factor = 1.0;
};

// One entry of a tray menu: an item (id and label) or a separator.
struct MenuItem {
  std::string id;  // empty for a separator
  std::string label;
  bool separator = false;
  bool enabled = true;
  static MenuItem item(std::string id, std::string label) { return {std::move(id), std::move(label), false, true}; }
  static MenuItem make_separator() { return {{}, {}, true, true}; }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// A tray icon's complete look; the backend creates the native icon from it.
struct TrayConfig {
  std::string id;
  RgbaImage icon;
  bool icon_as_template = false;
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
  std::vector<MenuItem> menu;  // empty: no menu yet
  bool menu_on_left_click = true;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
enum class TrayEventKind { click, double_click, enter, move, leave };

// Pointer activity on a tray icon. button/button_state are meaningful for click and double_click.
struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::click;
  std::string id;  // the tray icon's id
  MouseButton button = MouseButton::left;
  ButtonState button_state = ButtonState::up;
  double x = 0, y = 0;  // pointer position in screen coordinates, when known
};

// A tray menu item was chosen.
struct MenuEvent {
  std::string tray_id;
  std::string item_id;
};

// A page's call of the command bridge, as the backend received it.
struct InvokeRequest {
  std::string command;
  // A JSON value (normally an object of arguments) or raw bytes.
  std::variant<nlohmann::json, std::vector<uint8_t>> body;
  std::string window_label;
  // Origin of the page that sent it ("scheme://host[:port]"), as the web view reports it.
  std::string origin;
  // Chosen by the backend; handed back unchanged with the answer.
  uint64_t call_id = 0;
};

// The one answer to a call: ok with a JSON result, or a rejection whose value is a JSON string. The
// value keeps its members in the order they were put in: a record's keys come in the order the
// record declares them, as in its compact form.
struct InvokeAnswer {
  bool ok = true;
  nlohmann::ordered_json value;
  friend bool operator==(const InvokeAnswer&, const InvokeAnswer&) = default;
};

// An event for one listener registered by a window's page. The page side calls the callback it
// registered under `handler` with {"event": event, "id": listener_id, "payload": payload}.
struct PageEvent {
  std::string event;
  uint64_t listener_id = 0;
  uint64_t handler = 0;
  nlohmann::json payload;
};

struct Notification {
  std::string title;
  std::string body;
};

// Calls a backend makes into the framework (implemented by the application).
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // The loop is running; first thing run() does. The framework runs the setup hook here and, when
  // it fails, calls Backend::exit itself.
  virtual void on_ready() = 0;
  // The user asked to close the window (title bar button, window manager). Returns true when the
  // window may close; the backend then destroys it. Not called for non-closable windows.
  virtual bool on_close_requested(const std::string& label) = 0;
  // The window was destroyed from outside the framework (a user's close it allowed, the system).
  // Not called for a window the framework closed or dropped itself.
  virtual void on_window_destroyed(const std::string& label) = 0;
  // The running application was activated again (dock icon or the platform's equivalent: on
  // Linux, a later launch in the same session).
  virtual void on_reopen(bool has_visible_windows) = 0;
  // The platform asks the application to quit (session end, app menu quit). The backend then
  // ends the loop with code 0 unless exit() was called meanwhile.
  virtual void on_exit_requested() = 0;
  virtual void on_tray_event(const TrayIconEvent& event) = 0;
  virtual void on_menu_event(const MenuEvent& event) = 0;
  // A page called the bridge. The framework answers later through NativeWindow::deliver_answer
  // (exactly once per call, possibly after the window is gone: then drop it).
  virtual void on_invoke(InvokeRequest request) = 0;
};

// One native window, owned by the framework. Destroying the object destroys the window without a
// close request and without on_window_destroyed. A window destroyed from outside (the user's close
// once allowed, the window manager, the system) is reported through on_window_destroyed; the
// object then stays harmless until the framework drops it. Main thread only.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual util::Status show() = 0;
  virtual util::Status hide() = 0;
  virtual util::Status focus() = 0;
  // Destroys the window at once, no close request and no on_window_destroyed: the caller forgets it.
  virtual util::Status close() = 0;
  virtual util::Result<WindowState> state() = 0;
  virtual util::Status deliver_event(const PageEvent& event) = 0;
  // Answer to InvokeRequest::call_id of this window; silently dropped when its page is gone.
  virtual void deliver_answer(uint64_t call_id, const InvokeAnswer& answer) = 0;
};

// One native tray icon, owned by the framework; destroying the object removes the icon. Main
// thread only.
class NativeTray {
 public:
  virtual ~NativeTray() = default;
  virtual util::Status set_icon(const RgbaImage& image, bool as_template) = 0;
  virtual util::Status set_tooltip(const std::optional<std::string>& tooltip) = 0;
  virtual util::Status set_menu(const std::vector<MenuItem>& menu) = 0;
  virtual util::Status set_menu_on_left_click(bool on_left_click) = 0;
};

// Operations a platform backend implements.
class Backend {
 public:
  virtual ~Backend() = default;

  // Called once, on the main thread, while the application is built and before any other member
  // except post(). The context (assets, policy, icons) outlives the backend.
  virtual util::Status start(BackendEvents& events, const AppContext& context) = 0;
  // Called once, right after start() and before anything else but post(). When another process of
  // the application already runs in the user's session, asks it to re-open and returns true: this
  // process then makes nothing, the framework runs no setup hook and run() returns 0 at once.
  // False when this process is the application's only one, or when that cannot be told.
  virtual bool reopen_running_instance() = 0;
  // Runs the main loop until exit(); returns the exit code. Called once.
  virtual int run() = 0;
  // Queues a task for the main thread, in order. Thread-safe. A task queued before run() runs once
  // the loop runs; one still queued when the loop ends is destroyed without running.
  virtual void post(std::function<void()> task) = 0;
  // Ends the loop; run() returns `code`. Before run(): run() returns `code` at once.
  virtual void exit(int code) = 0;

  // The origin pages are served at ("scheme://host"); a call from any other origin is foreign.
  [[nodiscard]] virtual std::string app_origin() const = 0;

  // A new native window; shown (and focused) at once when the config asks for it. A window that
  // fails to come up is destroyed before the error returns. The framework keeps the object and
  // alone decides which windows exist.
  virtual util::Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config) = 0;
  virtual util::Result<std::unique_ptr<NativeTray>> create_tray(const TrayConfig& config) = 0;

  // Desktop services.
  virtual util::Status notify(const Notification& notification) = 0;
  // Hands the URL to the system's default handler without waiting for it; no shell involved.
  virtual util::Status open_url(const std::string& url) = 0;
};

}  // namespace korvane::shell
