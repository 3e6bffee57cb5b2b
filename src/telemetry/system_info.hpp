#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "config/shared.hpp"
#include "inventory/os_license.hpp"
#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::telemetry {

// Returns the family of an OS name: "macos", "windows", "linux" or "unknown".
std::string os_family(std::string_view os_name);
// Returns the first 12 lower-case hex digits of the SHA-256 of the name's bytes, which the backend
// gets in place of the name while anonymising is on.
std::string anonymized_username(std::string_view username);

// Builds the `system` object of a request from given device facts, without `domain` or
// `os_license`.
config::SystemInfo system_info_from(const inventory::DeviceInfo& facts, bool anonymize);
// Builds the same from freshly collected facts (runs the device probes). Takes no lock.
config::SystemInfo build_system_info(bool anonymize);

// Returns the shared state the application manages; ends the process when there is none, since
// that can only be a programming error.
const config::Shared& shared_of(const shell::App& app);

// Replaces `last_telemetry_status` with the outcome of `op` and saves the agent state; a failed
// save is dropped. Call it holding neither lock of `shared`.
void record_telemetry_status(const config::Shared& shared, const shell::App& app, const std::string& op,
                             const std::optional<util::Error>& error);

}  // namespace korvane::telemetry
