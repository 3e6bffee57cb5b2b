/*
 * Turns a finished scan into the signed report the backend receives, and folds the backend's
 * answer back into the stored scan. send_report_now makes sure the agent is enrolled, builds the
 * verdicts and their tally, adds the system facts, stores the payload and posts it. A reply that
 * carries classifications goes to reclassify_stored_scan, which rewrites the statuses, the count
 * and the level in the shared agent state and saves them. Every outcome is recorded as the
 * telemetry status under the op "report". send_report wraps this for a detached task: it logs the
 * error and yields only the new scan status.
 */
#include "telemetry/report.hpp"

#include <chrono>

#include "config/json.hpp"
#include "config/state.hpp"
#include "inventory/scan.hpp"
#include "telemetry/enrolment.hpp"
#include "telemetry/system_info.hpp"
#include "telemetry/transport.hpp"
#include "util/log.hpp"

namespace korvane::telemetry {
namespace {

// An empty vendor, version or install date becomes nullopt instead of an empty string.
std::optional<std::string> unless_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

const char* wire_status(config::SoftwareStatus status) {
  switch (status) {
    case config::SoftwareStatus::Licensed: return "licensed";
    case config::SoftwareStatus::Free: return "free";
    case config::SoftwareStatus::Attention: return "pirated";
    case config::SoftwareStatus::Unknown: return "unknown";
  }
  return "unknown";
}

config::SoftwareStatus status_from_wire(std::string_view status) {
  if (status == "licensed") return config::SoftwareStatus::Licensed;
  if (status == "free") return config::SoftwareStatus::Free;
  if (status == "pirated") return config::SoftwareStatus::Attention;
  return config::SoftwareStatus::Unknown;
}

std::vector<config::Verdict> build_verdicts(const config::ScanResult& scan) {
  std::vector<config::Verdict> out;
  out.reserve(scan.software.size());
  for (const auto& e : scan.software) {
    config::Verdict v;
    v.software.id = e.id;
    v.software.name = e.name;
    v.software.vendor = unless_empty(e.vendor);
    v.software.version = unless_empty(e.version);
    v.software.install_date = unless_empty(e.installDate);
    v.status = wire_status(e.status);
    out.push_back(std::move(v));
  }
  return out;
}

// Counting goes by the spelling build_verdicts wrote, so any status text other than the three
// known ones counts as unknown. Total is the number of verdicts, so the four counters add up to
// it.
config::Tally build_tally(const std::vector<config::Verdict>& verdicts) {
  config::Tally t;
  t.total = static_cast<uint32_t>(verdicts.size());
  for (const auto& v : verdicts) {
    if (v.status == "licensed")
      ++t.licensed;
    else if (v.status == "free")
      ++t.free;
    else if (v.status == "pirated")
      ++t.pirated;
    else
      ++t.unknown;
  }
  return t;
}

std::optional<config::ScanStatus> reclassify_stored_scan(const config::Shared& shared, const shell::App& app,
                                                         const std::vector<config::Classification>& classifications) {
  std::map<std::string, config::SoftwareStatus> by_id;
  for (const auto& c : classifications) by_id[c.id] = status_from_wire(c.status);

  // Statuses, count and level change together, so no reader sees the scan half done.
  const std::optional<config::ScanStatus> level = shared.state->with_write([&](config::AgentState& s) {
    std::optional<config::ScanStatus> out;
    if (!s.last_scan) return out;
    auto& scan = *s.last_scan;
    uint64_t attention = 0;
    for (auto& e : scan.software) {
      // Software the classifications do not name keeps its status but still counts toward
      // attention, so the count is recomputed over the whole scan.
      if (auto it = by_id.find(e.id); it != by_id.end()) e.status = it->second;
      if (e.status == config::SoftwareStatus::Attention) ++attention;
    }
    scan.attentionCount = attention;
    scan.status = inventory::scan_status_for(attention);
    out = scan.status;
    return out;
  });
  // With no stored scan nothing changed, so the state is not saved.
  if (!level) return std::nullopt;
  util::ignore_result(config::save_agent_state(shared, app.storage()));
  return level;
}

util::Result<std::optional<config::ScanStatus>> send_report_now(const shell::App& app, const config::ScanResult& scan) {
  const config::Shared& shared = shared_of(app);

  KORVANE_TRY(enrolment, ensure_enrolled(shared, app));

  // The duration measured from here covers building the report and collecting the system facts,
  // not the scan itself.
  const auto start = std::chrono::steady_clock::now();
  config::ReportRequest request;
  request.agent_version = kAgentVersion;
  request.verdicts = build_verdicts(scan);
  request.tally = build_tally(request.verdicts);
  // The flag is read under the read lock, and the lock is released before the device probes run.
  const bool anonymize = shared.state->with_read([](const config::AgentState& s) { return s.anonymize_username; });
  request.system = build_system_info(anonymize);
  request.system.os_license = scan.osLicense;
  request.scan_duration_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  request.scanned_at = scan.scannedAt;
  const std::string body = config::to_json_compact(request);

  // Stored and saved before sending, so the page can show it even when sending fails.
  config::AnyJson payload = config::to_json_value(request);
  shared.state->with_write([&](config::AgentState& s) { s.last_telemetry_payload = std::move(payload); });
  util::ignore_result(config::save_agent_state(shared, app.storage()));

  auto reply = post_signed(resolve_backend_url(shared), kReportPath, body, enrolment, client_options(app));
  // The failure is recorded before returning, so the page shows it next to the payload already
  // stored above.
  if (!reply) {
    record_telemetry_status(shared, app, "report", reply.error());
    return util::fail(std::move(reply.error()));
  }
  // An unreadable reply is one without classifications.
  std::optional<config::ScanStatus> level;
  // A reply that does not parse, or whose classification list is empty, leaves the stored scan
  // untouched and level nullopt; the send still counts as a success.
  if (auto parsed = config::from_json_text<config::ReportResponse>(*reply); parsed && !parsed->classifications.empty())
    level = reclassify_stored_scan(shared, app, parsed->classifications);
  record_telemetry_status(shared, app, "report", std::nullopt);
  return level;
}

std::optional<config::ScanStatus> send_report(const shell::App& app, config::ScanResult scan) {
  auto sent = send_report_now(app, scan);
  if (!sent) {
    // Only the outermost error message is logged, cut to log length.
    util::log::warn(util::log::Target::Commands, "telemetry send failed: {}",
                    util::cut_for_log(sent.error().outermost()));
    return std::nullopt;
  }
  return *sent;
}

}  // namespace korvane::telemetry
