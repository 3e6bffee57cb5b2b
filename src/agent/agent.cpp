#include "agent/agent.hpp"

#include "config/shared.hpp"
#include "config/state.hpp"
#include "inventory/scan.hpp"
#include "shell/runtime.hpp"

namespace korvane::agent {

void start_agent(shell::App) {}

util::Result<config::ScanResult> run_scan_pipeline(const shell::App& app) {
  auto scan = app.runtime().spawn_blocking([] { return inventory::scan_installed_software(); }).get();
  auto shared = app.state<config::Shared>();
  if (!shared) return util::fail("shared state is not managed");
  shared->state->with_write([&](config::AgentState& s) { s.last_scan = scan; });
  if (auto saved = config::save_agent_state(*shared, app); !saved) return util::fail(std::move(saved.error()));
  return scan;
}

}  // namespace korvane::agent
