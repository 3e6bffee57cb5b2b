#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "config/shared.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "util/error.hpp"

namespace korvane::telemetry {

inline constexpr std::chrono::seconds kHeartbeatPeriod{3600};

// Applies a backend's pushed address and organisation name to the organisation configuration
// (saved once when either was adopted; a failed save is only logged). `secrets` are those the
// reply may echo: they are redacted from the name, and an address that holds one is refused.
void apply_remote_config(const config::Shared& shared, const shell::App& app, const config::RemoteConfig& remote,
                         const std::vector<std::string>& secrets);

// Sends one signed heartbeat with the credentials in force, applies what its reply pushes and
// records its outcome.
util::Status send_heartbeat(const config::Shared& shared, const shell::App& app,
                            const config::EnrolmentState& enrolment);

// Runs one tick of the loop: makes sure of the enrolment, then sends a heartbeat. Logs a failure
// instead of returning it, since the loop has nobody to hand it to and simply waits for its next
// tick.
void heartbeat_tick(const shell::App& app);

// Starts the heartbeat loop on the application's runtime: a tick at once, then every `period` of
// the monotonic clock, for as long as the runtime runs.
shell::PeriodicTimer run_heartbeat_loop(const shell::App& app,
                                        std::chrono::steady_clock::duration period = kHeartbeatPeriod);

}  // namespace korvane::telemetry
