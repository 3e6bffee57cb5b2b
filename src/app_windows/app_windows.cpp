/*
 * Builds and shows the consent and main windows, and decides between them. window_config gives
 * each label its page, title and sizes. show_window finds or builds a window on the main thread.
 * The event handlers hide the main window on close and pick a window on re-open.
 */
#include "app_windows/app_windows.hpp"
#include "consent/consent.hpp"

#include "config/shared.hpp"
#include "config/state.hpp"
#include "korvane/build_settings.hpp"

namespace korvane::app_windows {

shell::WindowConfig window_config(const std::string& label) {
  shell::WindowConfig c;
  c.label = label;
  c.resizable = false;
  c.centred = true;
  // Any label other than the consent one gets the main window's settings. Only the consent window
  // is built with its close control turned off.
  if (label == kConsentWindow) {
    c.page = "consent.html";
    c.title = "Thông báo Quản lý Phần mềm";
    c.inner_size = {600, 700};
    c.min_inner_size = shell::Size{520, 640};
    c.closable = false;
  } else {
    c.page = "index.html";
    c.title = build::kProductName;
    c.inner_size = {480, 600};
    c.min_inner_size = shell::Size{440, 560};
  }
  return c;
}

namespace {

util::Status show_window(const shell::App& app, const std::string& label) {
  // On the main thread as a whole, so two callers cannot both find no window and build one each.
  return app.on_main([&]() -> util::Status {
    // An existing window is shown and focused rather than built again. If showing fails, its error
    // returns and focusing is skipped.
    if (auto window = app.get_window(label)) {
      KORVANE_CHECK(window->show());
      return window->set_focus();
    }
    KORVANE_CHECK(app.build_window(window_config(label)));
    return {};
  });
}

}  // namespace

util::Status show_consent_window(const shell::App& app) {
  return show_window(app, kConsentWindow);
}

util::Status show_main_window(const shell::App& app) {
  return show_window(app, kMainWindow);
}

void handle_window_event(const shell::Window& window, shell::WindowEvent& event) {
  // Only a close request on "main" becomes a hide. Every other window and event kind keeps the
  // framework's default handling.
  if (event.kind() != shell::WindowEvent::Kind::close_requested || window.label() != kMainWindow) return;
  util::ignore_result(window.hide());
  event.prevent_close();
}

void handle_run_event(const shell::App& app, const shell::RunEvent& event) {
  // Consent is checked on each re-open, so a re-open without current consent brings back the
  // consent window.
  if (event.kind != shell::RunEvent::Kind::reopen) return;
  if (consent::has_current_consent(app))
    util::ignore_result(show_main_window(app));
  else
    util::ignore_result(show_consent_window(app));
}

}  // namespace korvane::app_windows
