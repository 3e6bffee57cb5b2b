/*
 * Host turns the backend's callbacks into calls on the program's handlers and keeps the registries
 * of windows, tray icons, listeners and kept events in step with what the backend reports. Each
 * registry read or change takes mu, and handlers or native calls run only after the lock is
 * dropped, on copies of what was found. The setup hook runs before any run event, and a re-open
 * arriving earlier waits in held_reopen. Events reach pages through emit_event, which delivers to
 * matching listeners or, when asked, keeps the latest one per window and name until deliver_kept
 * hands it to a new listener.
 */
#include "shell/host.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "util/guard.hpp"

namespace korvane::shell {

using detail::Host;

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
      // A throwing setup hook is treated like one that returned a failure, so either way the
      // process exits with status 1 and no ready event fires.
      status = util::fail(std::string(util::current_exception_message()));
    }
    if (!status) {
      std::fprintf(stderr, "error while running the setup hook: %s\n", status.error().chain().c_str());
      backend->exit(1);
      return;
    }
  }
  set_up = true;
  // set_up is raised first, so a re-open that comes from inside the ready handler is fired rather
  // than held.
  fire_run_event(RunEvent{RunEvent::Kind::ready, false, std::nullopt});
  // One re-open stands for any number that came meanwhile; a quit asked for meanwhile wins.
  if (auto visible = std::exchange(held_reopen, std::nullopt); visible && !exit_asked) on_reopen(*visible);
}

bool Host::on_close_requested(const std::string& label) {
  // A label the registry does not know closes without asking the handler.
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
    // Listeners and kept events of the label go with it, so a later window reusing the label
    // starts with none.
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
    // Later re-opens overwrite this, so only the last visibility flag survives until setup
    // succeeds.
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
    // The handler is copied under the lock, so it may remove its own tray icon while it runs.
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
      // A listener in window "main" with no target hears emits to "main" and broadcasts; with
      // target "side" it hears emits to "side" and broadcasts, but not emits to "main".
      bool hit = !target_label || (l.target ? *l.target == *target_label : l.window == *target_label);
      if (hit) matched.push_back(l);
    }
    // An event is kept only when no listener matched, keeping was asked, it has a target and that
    // window exists; an earlier kept one with the same name is replaced.
    if (matched.empty() && keep_unheard && target_label && windows.count(*target_label)) {
      auto same = [&](const KeptEvent& k) { return k.label == *target_label && k.event == event; };
      kept.erase(std::remove_if(kept.begin(), kept.end(), same), kept.end());
      kept.push_back(KeptEvent{*target_label, event, payload});
      return {};
    }
  }
  // Every matched listener is tried; only the first failure is returned.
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
    // Events due to this listener move to the tail in their order; the rest stay in front.
    auto it = std::stable_partition(
        kept.begin(), kept.end(), [&](const KeptEvent& k) { return !(k.label == heard && k.event == listener.event); });
    due.assign(std::make_move_iterator(it), std::make_move_iterator(kept.end()));
    kept.erase(it, kept.end());
  }
  for (auto& k : due) {
    // Posted, so the page has the listen's answer before the event.
    backend->post([this, listener, k = std::move(k)] {
      // The window is looked up again when the post runs, since it may have been destroyed
      // meanwhile.
      if (NativeWindow* w = native_window(listener.window)) {
        util::ignore_result(w->deliver_event(PageEvent{k.event, listener.id, listener.handler, k.payload}));
      }
    });
  }
}

}  // namespace korvane::shell
