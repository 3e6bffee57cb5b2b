/*
 * Shows the consent and main windows, building either one on first use, and checks the stored
 * consent record against a version.
 */
#include "windows/windows.hpp"

#include "config/state.hpp"

namespace korvane::windows {
namespace {

util::Status show(const shell::App& app, const std::string& label, const std::string& page) {
  if (auto window = app.get_window(label)) {
    // When show fails, its error is returned and focus is not attempted.
    if (auto s = window->show(); !s) return s;
    return window->set_focus();
  }
  shell::WindowConfig config;
  config.label = label;
  config.page = page;
  config.title = "Korvane";
  config.inner_size = {480, 600};
  config.resizable = false;
  // Only the consent window cannot be closed by the user.
  config.closable = label != kConsentWindow;
  config.centred = true;
  auto built = app.build_window(config);
  if (!built) return util::fail(std::move(built.error()));
  return {};
}

}  // namespace

bool has_valid_consent(const shell::App& app, const std::string& required_version) {
  auto record = config::load_consent(app);
  // A record that fails to load, was not accepted, or names any other version all give false.
  return record && record->consented && record->consentVersion == required_version;
}

util::Status show_consent_window(const shell::App& app) {
  return show(app, kConsentWindow, "consent.html");
}

util::Status show_main_window(const shell::App& app) {
  return show(app, kMainWindow, "index.html");
}

}  // namespace korvane::windows
