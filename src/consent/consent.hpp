#pragma once
// The consent gate: whether the employee has accepted the organisation's current notice, and the
// writing of "consent.json" when they answer it.
#include <optional>
#include <string>

#include "config/records.hpp"
#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::consent {

// Returns true when "consent.json" holds an accepted record for exactly `required_version` (same
// bytes: no trimming, no case folding). Reads the file afresh on every call, so a consent written
// meanwhile counts at once; any problem with the file counts as no consent.
bool has_valid_consent(const shell::App& app, const std::string& required_version);

// Returns the consentVersion of the organisation configuration in force, copied under its read
// lock, or nullopt when no shared state is managed yet.
std::optional<std::string> required_consent_version(const shell::App& app);

// Returns has_valid_consent for the organisation's current version, or false without shared
// state.
bool has_current_consent(const shell::App& app);

// Writes "consent.json" atomically (pretty form, temporary file beside it, rename) with the time
// of now; takes no lock of the shared state.
util::Result<config::ConsentRecord> write_consent(const shell::App& app, bool consented,
                                                  const std::string& consent_version, const std::string& locale);

}  // namespace korvane::consent
