#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "config/shared.hpp"
#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::telemetry {

// Returns a status as the backend spells it: "licensed", "free", "pirated" or "unknown".
const char* wire_status(config::SoftwareStatus status);
// Returns the status a backend classification sets: "licensed", "free" and "pirated" (attention),
// compared exactly; anything else is unknown.
config::SoftwareStatus status_from_wire(std::string_view status);

// Builds the verdicts of a scan's report, and the tally of those verdicts; the `system` object and
// the duration are the caller's.
std::vector<config::Verdict> build_verdicts(const config::ScanResult& scan);
config::Tally build_tally(const std::vector<config::Verdict>& verdicts);

// Applies classifications to the scan stored now (a later one of an id wins), recomputes its
// count and status under one hold of the write lock, releases it and saves. Gives the new status,
// for the caller to show on the tray icon; nothing is done and nullopt given when no scan is
// stored.
std::optional<config::ScanStatus> reclassify_stored_scan(const config::Shared& shared, const shell::App& app,
                                                         const std::vector<config::Classification>& classifications);

// Sends the report of one scan, signed, after storing its body as the last payload (so that the
// page can show it even when sending fails). Gives the status of the stored scan when the reply's
// classifications changed it (see reclassify_stored_scan), else nullopt; errors are returned
// (send_report logs them).
util::Result<std::optional<config::ScanStatus>> send_report_now(const shell::App& app, const config::ScanResult& scan);

// Body of the detached report task: logs a failure as "telemetry send failed: {}". Gives the
// status to put on the tray icon when the backend reclassified the stored scan; the caller does
// so (telemetry does not reach the tray).
std::optional<config::ScanStatus> send_report(const shell::App& app, config::ScanResult scan);

}  // namespace korvane::telemetry
