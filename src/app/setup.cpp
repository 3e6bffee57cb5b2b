/*
 * Sets up the running application and handles its run events. State is loaded and managed first,
 * then the tray is set up, then the agent starts or the consent window opens. On exit, the agent's
 * timers stop after the windows' handler has run.
 */
#include <memory>

#include "agent/agent.hpp"
#include "app/app.hpp"
#include "app_windows/app_windows.hpp"
#include "config/shared.hpp"
#include "config/state.hpp"
#include "consent/consent.hpp"
#include "tray_menu/menu.hpp"

namespace korvane::app {

util::Status setup_app(const shell::App& app) {
  auto org = config::load_org_config(app.storage());
  auto state = config::load_agent_state(app.storage());
  app.manage(std::make_shared<config::Shared>(std::move(org), std::move(state)));

  // A tray failure returns at once, so the consent gate is never reached: neither the agent nor a
  // window starts.
  KORVANE_CHECK(tray::setup_tray(app));

  if (consent::has_current_consent(app)) {
    agent::start_agent(app);
    return {};
  }
  return app_windows::show_consent_window(app);
}

void handle_run_event(const shell::App& app, const shell::RunEvent& event) {
  app_windows::handle_run_event(app, event);
  // No tick of a loop starts while the process ends.
  if (event.kind == shell::RunEvent::Kind::exit) agent::stop_agent(app);
}

}  // namespace korvane::app
