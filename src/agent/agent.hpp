#pragma once
// Stand-in for the agent layer until it lands: only what the commands call.
#include <chrono>

#include "config/records.hpp"
#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::agent {

inline constexpr std::chrono::seconds kScanPeriod{86400};

void start_agent(shell::App app);
// Runs on a worker thread of the runtime; the scan itself goes to the blocking pool and this
// call waits for it. Returns the scan as scanned, or the error.
util::Result<config::ScanResult> run_scan_pipeline(const shell::App& app);

}  // namespace korvane::agent
