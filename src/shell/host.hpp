#pragma once
// Inside of the application handle; for the framework's own files only.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/runtime.hpp"

namespace korvane::shell::detail {

// The one registry of what exists: every window and tray icon by label or id, with what it was
// built with and the native object the backend made for it.
struct WindowRecord {
  WindowConfig config;
  std::unique_ptr<NativeWindow> native;
};

struct TrayRecord {
  TrayConfig config;
  std::unique_ptr<NativeTray> native;
  TrayEventHandler on_tray;
  MenuEventHandler on_menu;
};

// A page's subscription. target: nullopt listens to events for its own window and to broadcasts;
// a label also to events sent to that label.
struct Listener {
  uint64_t id = 0;
  std::string window;
  std::string event;
  std::optional<std::string> target;
  uint64_t handler = 0;
};

class Host final : public BackendEvents {
 public:
  std::weak_ptr<AppCore> core;
  // Declared before the backend: the backend holds a reference to it.
  AppContext context;
  std::unique_ptr<Backend> backend;
  InvokeHandler invoke;
  SetupHook setup;
  WindowEventHandler window_event;
  RunEventHandler run_event;
  std::thread::id main_thread;

  // Main-thread bookkeeping; the lock lets other threads look. Only the main thread adds or
  // removes entries or touches a native object, so a native pointer found there stays valid on
  // the main thread until it changes the maps. Declared after the backend: every native object
  // goes before it.
  mutable std::mutex mu;
  std::map<std::string, WindowRecord> windows;
  std::map<std::string, TrayRecord> trays;
  std::vector<Listener> listeners;
  uint64_t next_listener = 1;
  // Events kept for a window whose page did not listen for them yet (emit_to_or_keep), the
  // latest per window label and event name.
  struct KeptEvent {
    std::string label;
    std::string event;
    nlohmann::json payload;
  };
  std::vector<KeptEvent> kept;

  // Main thread only. A re-open that comes while the setup hook runs is held until it has
  // succeeded: the run-event handler may rely on what the hook sets up.
  bool set_up = false;
  bool exit_asked = false;
  std::optional<bool> held_reopen;

  std::once_flag runtime_once;
  std::unique_ptr<Runtime> runtime;

  [[nodiscard]] App app() const { return App(core.lock()); }
  [[nodiscard]] bool is_main() const { return std::this_thread::get_id() == main_thread; }
  [[nodiscard]] bool has_window(const std::string& label) const {
    std::lock_guard lock(mu);
    return windows.count(label) != 0;
  }

  // Main thread only. nullptr when there is no such window or tray icon.
  [[nodiscard]] NativeWindow* native_window(const std::string& label) const;
  [[nodiscard]] NativeTray* native_tray(const std::string& id) const;
  // The answer to a page's call; dropped when its window is gone.
  void deliver_answer(const std::string& label, uint64_t call_id, const InvokeAnswer& answer);
  util::Status emit_event(const std::optional<std::string>& target_label, const std::string& event,
                          const nlohmann::json& payload, bool keep_unheard = false);
  // After a listener was added (lock not held): hands it what was kept for it, once the page has
  // its answer to the listen.
  void deliver_kept(const Listener& listener);
  void fire_run_event(const RunEvent& event);

  // BackendEvents
  void on_ready() override;
  bool on_close_requested(const std::string& label) override;
  void on_window_destroyed(const std::string& label) override;
  void on_reopen(bool has_visible_windows) override;
  void on_exit_requested() override;
  void on_tray_event(const TrayIconEvent& event) override;
  void on_menu_event(const MenuEvent& event) override;
  void on_invoke(InvokeRequest request) override;
};

// The bridge's routing of one page call (facility.cpp).
void dispatch(Host& host, InvokeRequest request);

inline Host& host_of(const std::shared_ptr<AppCore>& core) {
  return *core->host;
}

inline util::Error no_window(const std::string& label) {
  return util::Error::format("no window labelled \"{}\"", label);
}
inline util::Error no_tray(const std::string& id) {
  return util::Error::format("no tray icon with id \"{}\"", id);
}

}  // namespace korvane::shell::detail
