/*
 * Forwards each window action to the App by the window's label. Only state() reaches the native
 * window itself, looking it up on the main thread and failing with no_window when the label names
 * none.
 */
#include "shell/app.hpp"
#include "shell/host.hpp"

namespace korvane::shell {

using detail::host_of;
using detail::no_window;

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

}  // namespace korvane::shell
