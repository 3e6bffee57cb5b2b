/*
 * Builds one filled-in value of each record type and nests them: scan() and system_info() each
 * embed a fresh os_license(), report() embeds system_info(), and agent_state() embeds scan().
 * Every call constructs new objects, so a test can change its copy without affecting another.
 */
#pragma once
// Fully populated records for the round-trip and layout tests.
#include "config/records.hpp"

namespace korvane::config::samples {

inline OsLicense os_license() {
  OsLicense l;
  l.status = "licensed";
  l.edition = "macOS 14.5";
  l.channel = "retail";
  l.genuine = true;
  l.suspicious = false;
  // Mixes non-ASCII letters, an escaped double quote, a newline and a slash, so a serialiser has
  // to escape each of them and restore it.
  l.detail = "Giấy phép hợp lệ \"OEM\"\n/ok";
  l.signals = std::vector<std::string>{"sip:enabled", "serial:present"};
  return l;
}

inline ScanResult scan() {
  ScanResult s;
  // 120'000'000 nanoseconds formats with three fraction digits, ".120".
  s.scannedAt = Timestamp::from_unix(1'777'624'200, 120'000'000);
  s.status = ScanStatus::Warning;
  s.totalSoftware = 2;
  s.attentionCount = 1;
  s.software = {
      SoftwareEntry{"com.example.app", "Example", "Example Inc.", "1.2.3", "2026-01-02", SoftwareStatus::Licensed},
      SoftwareEntry{"com.tool.x", "Tool X", "—", "—", "1970-01-01", SoftwareStatus::Attention},
  };
  s.osLicense = os_license();
  return s;
}

inline SystemInfo system_info() {
  SystemInfo s;
  s.hostname = "mac-01";
  s.username = "3f2a";
  s.os = "macOS";
  s.os_version = "14.5";
  s.architecture = "x86_64";
  s.domain = "corp.example";
  s.os_license = os_license();
  return s;
}

inline ReportRequest report() {
  ReportRequest r;
  r.agent_version = "1.4.0";
  r.system = system_info();
  r.scanned_at = Timestamp::from_unix(1'777'624'200);
  r.verdicts = {
      Verdict{VerdictSoftware{"com.example.app", "Example", "Example Inc.", "1.2.3", "2026-01-02"}, "licensed",
              std::vector<std::string>{"list:licensed"}},
      Verdict{VerdictSoftware{"com.tool.x", "Tool X", std::nullopt, std::nullopt, std::nullopt}, "pirated",
              std::nullopt},
  };
  r.tally = Tally{2, 1, 0, 1, 0};
  // Five billion is above 4'294'967'295, so this value round-trips only through a 64-bit field.
  r.scan_duration_ms = 5'000'000'000ULL;
  return r;
}

inline AgentState agent_state() {
  AgentState a;
  a.last_scan = scan();
  // The keys are out of alphabetical order, and the array mixes a negative integer, a fraction,
  // null and a boolean beside an empty nested object.
  a.last_telemetry_payload = AnyJson::parse(R"({"b":[1,-2,1.5,null,true],"a":{"z":"x","y":{}}})");
  a.diagnostics_enabled = false;
  // 250'000 nanoseconds needs six fraction digits, ".000250"; the 123'456'789 on the next line
  // needs all nine.
  a.notifications_muted_until = Timestamp::from_unix(1'777'624'200, 250'000);
  a.enrolment = EnrolmentState{"", "", "tenant-7", Timestamp::from_unix(1'777'600'000, 123'456'789)};
  a.last_telemetry_status = TelemetryStatus{Timestamp::from_unix(1'777'624'300), "report", true, "200 OK"};
  a.anonymize_username = false;
  return a;
}

}  // namespace korvane::config::samples
