/*
 * Gathers the device facts that a request's system object carries. Also holds two helpers every
 * telemetry call uses: finding the shared state, and recording an operation's outcome in it and
 * saving.
 */
#include "telemetry/system_info.hpp"

#include <cstdio>
#include <cstdlib>

#include "config/state.hpp"
#include "config/timestamp.hpp"
#include "telemetry/transport.hpp"
#include "util/unicode.hpp"

namespace korvane::telemetry {

std::string os_family(std::string_view os_name) {
  const std::string lower = util::to_lower_full(os_name);
  // "darwin" before "win": it contains those letters.
  if (lower.find("mac") != std::string::npos) return "macos";
  if (lower.find("darwin") != std::string::npos) return "macos";
  if (lower.find("win") != std::string::npos) return "windows";
  if (lower.find("linux") != std::string::npos) return "linux";
  return "unknown";
}

std::string anonymized_username(std::string_view username) {
  // Twelve hex digits keep 48 bits of the digest, and the same name always gives the same value.
  return sha256_hex(username).substr(0, 12);
}

config::SystemInfo system_info_from(const inventory::DeviceInfo& facts, bool anonymize) {
  config::SystemInfo s;
  s.hostname = facts.hostname;
  // An empty username is left unset rather than hashed.
  if (!facts.username.empty()) s.username = anonymize ? anonymized_username(facts.username) : facts.username;
  s.os = os_family(facts.os);
  s.os_version = facts.os_version;
  // The architecture is fixed rather than probed.
  s.architecture = "x86_64";
  return s;
}

config::SystemInfo build_system_info(bool anonymize) {
  return system_info_from(inventory::collect_device_info(), anonymize);
}

const config::Shared& shared_of(const shell::App& app) {
  auto shared = app.state<config::Shared>();
  if (!shared) {
    std::fputs("korvane: the shared state is not managed by the application\n", stderr);
    std::abort();
  }
  // The application keeps it for as long as it lives.
  return *shared;
}

void record_telemetry_status(const config::Shared& shared, const shell::App& app, const std::string& op,
                             const std::optional<util::Error>& error) {
  config::TelemetryStatus status;
  status.at = config::Timestamp::now();
  status.op = op;
  status.ok = !error;
  // A success records the fixed detail "200 OK" whichever 2xx status came; a failure keeps the
  // whole error chain.
  status.detail = error ? error->chain() : "200 OK";
  shared.state->with_write([&](config::AgentState& s) { s.last_telemetry_status = std::move(status); });
  // Only shown to the employee: the record stays in memory and reaches the file with the next save.
  util::ignore_result(config::save_agent_state(shared, app.storage()));
}

}  // namespace korvane::telemetry
