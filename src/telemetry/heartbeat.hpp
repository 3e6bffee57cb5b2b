#pragma once
#include <chrono>

#include "config/records.hpp"
#include "config/shared.hpp"
#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "util/error.hpp"

namespace korvane::telemetry {

inline constexpr std::chrono::seconds kHeartbeatPeriod{3600};

// Applies a backend's pushed address and organisation name to the organisation configuration
// (saved once when either was adopted; a failed save is only logged).
void apply_remote_config(const config::Shared& shared, const shell::App& app, const config::RemoteConfig& remote);

// One signed heartbeat with the credentials in force, its reply handled and its outcome recorded.
util::Status send_heartbeat(const config::Shared& shared, const shell::App& app,
                            const config::EnrolmentState& enrolment);

// One tick of the loop: enrolment, then a heartbeat; failures are logged, never returned.
void heartbeat_tick(const shell::App& app);

// Starts the heartbeat loop on the application's runtime: a tick at once, then every `period` of
// the monotonic clock, for as long as the runtime runs.
shell::PeriodicTimer run_heartbeat_loop(const shell::App& app,
                                        std::chrono::steady_clock::duration period = kHeartbeatPeriod);

}  // namespace korvane::telemetry
