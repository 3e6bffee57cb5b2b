/*
 * Declares the plain records of the agent: organisation settings, persisted agent state and
 * consent, scan results, and the request and response bodies exchanged with the backend. Each
 * struct defaults memberwise equality, so two records compare equal only when every field,
 * optionals and nested records included, does. Optional members separate an absent field from an
 * empty or zero one, and AnyJson carries values of unchecked shape.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/timestamp.hpp"

namespace korvane::config {

// Parsed JSON of any shape; objects keep their members sorted by key bytes.
using AnyJson = nlohmann::json;

// Unknown is the value a SoftwareEntry starts with; to_string maps any value outside these four to
// unknown as well.
enum class SoftwareStatus { Licensed, Free, Attention, Unknown };
enum class ScanStatus { Ok, Warning, Critical };

const char* to_string(SoftwareStatus s);  // "licensed", "free", "attention", "unknown"
const char* to_string(ScanStatus s);      // "ok", "warning", "critical"

// The loader returns default_org_config, not a partial record, when the file is missing,
// unreadable or invalid.
struct OrgConfig {
  std::string name;
  std::string itEmail;
  std::string dpoEmail;
  std::optional<std::string> logoUrl;
  std::string consentVersion;
  bool hardBlockOnDecline = false;
  std::optional<std::string> backendUrl;
  friend bool operator==(const OrgConfig&, const OrgConfig&) = default;
};

struct SoftwareEntry {
  std::string id;
  std::string name;
  std::string vendor;
  std::string version;
  std::string installDate;
  SoftwareStatus status = SoftwareStatus::Unknown;
  friend bool operator==(const SoftwareEntry&, const SoftwareEntry&) = default;
};

struct OsLicense {
  std::string status;
  std::optional<std::string> edition;
  std::optional<std::string> channel;
  // Three states: absent, true or false; absent is kept apart from false.
  std::optional<bool> genuine;
  bool suspicious = false;
  std::optional<std::string> detail;
  // An absent list and an empty list are distinct values and compare unequal.
  std::optional<std::vector<std::string>> signals;
  friend bool operator==(const OsLicense&, const OsLicense&) = default;
};

struct ScanResult {
  Timestamp scannedAt;
  ScanStatus status = ScanStatus::Ok;
  // Stored counts, not derived: nothing here ties them to software.size() or to the entries whose
  // status is Attention.
  uint64_t totalSoftware = 0;
  uint64_t attentionCount = 0;
  std::vector<SoftwareEntry> software;
  std::optional<OsLicense> osLicense;
  friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

// In memory all four fields. The JSON writer gives only tenant_id and enrolled_at (the
// credentials live in the credential store); the reader also takes device_key and hmac_secret,
// which files of older builds still hold, and leaves them empty when absent.
struct EnrolmentState {
  // Empty while the credential store has not given the value; has_credentials needs both
  // credentials non-empty.
  std::string device_key;
  std::string hmac_secret;
  std::string tenant_id;
  Timestamp enrolled_at;
  friend bool operator==(const EnrolmentState&, const EnrolmentState&) = default;
};

struct TelemetryStatus {
  Timestamp at;
  std::string op;
  bool ok = false;
  std::string detail;
  friend bool operator==(const TelemetryStatus&, const TelemetryStatus&) = default;
};

struct AgentState {
  std::optional<ScanResult> last_scan;
  // Objects in it keep members sorted by key bytes, so the order of keys in its source text is not
  // kept.
  std::optional<AnyJson> last_telemetry_payload;
  // Both flags default to true, matching default_agent_state.
  bool diagnostics_enabled = true;
  std::optional<Timestamp> notifications_muted_until;
  // Cleared by load_agent_state when the credential store answers that the items do not exist,
  // which leads to enrolling again.
  std::optional<EnrolmentState> enrolment;
  std::optional<TelemetryStatus> last_telemetry_status;
  bool anonymize_username = true;
  friend bool operator==(const AgentState&, const AgentState&) = default;
};

struct ConsentRecord {
  bool consented = false;
  Timestamp consentedAt;
  std::string consentVersion;
  std::string locale;
  friend bool operator==(const ConsentRecord&, const ConsentRecord&) = default;
};

// Carries a consent without its timestamp; the caller builds the ConsentRecord that save_consent
// writes.
struct ConsentInput {
  bool consented = false;
  std::string consentVersion;
  std::string locale;
  friend bool operator==(const ConsentInput&, const ConsentInput&) = default;
};

// ---- backend messages ----

struct SystemInfo {
  std::string hostname;
  std::optional<std::string> username;
  std::string os;
  std::string os_version;
  std::optional<std::string> architecture;
  std::optional<std::string> domain;
  std::optional<OsLicense> os_license;
  friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
};

struct EnrolmentRequest {
  std::string enrollment_key;
  SystemInfo system;
  std::string agent_version;
  friend bool operator==(const EnrolmentRequest&, const EnrolmentRequest&) = default;
};

struct EnrolmentResponse {
  // Named like the EnrolmentState credentials, whose device_key and hmac_secret go to the
  // credential store rather than the state file.
  std::string device_key;
  std::string hmac_secret;
  std::string tenant_id;
  std::optional<std::string> org_name;
  friend bool operator==(const EnrolmentResponse&, const EnrolmentResponse&) = default;
};

struct HeartbeatRequest {
  std::string agent_version;
  SystemInfo system;
  Timestamp at;
  uint32_t queue_depth = 0;
  friend bool operator==(const HeartbeatRequest&, const HeartbeatRequest&) = default;
};

struct RemoteConfig {
  std::optional<std::string> org_name;
  std::optional<std::string> backend_url;
  friend bool operator==(const RemoteConfig&, const RemoteConfig&) = default;
};

struct HeartbeatResponse {
  std::optional<RemoteConfig> remote_config;
  friend bool operator==(const HeartbeatResponse&, const HeartbeatResponse&) = default;
};

struct VerdictSoftware {
  std::string id;
  std::string name;
  std::optional<std::string> vendor;
  std::optional<std::string> version;
  std::optional<std::string> install_date;
  friend bool operator==(const VerdictSoftware&, const VerdictSoftware&) = default;
};

struct Verdict {
  VerdictSoftware software;
  // A string rather than SoftwareStatus: its set of values differs from that enum's.
  std::string status;  // "licensed", "free", "pirated", "unknown"
  std::optional<std::vector<std::string>> signals;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// Each count is independent; nothing here checks that total equals the sum of the other four.
struct Tally {
  uint32_t total = 0;
  uint32_t licensed = 0;
  uint32_t free = 0;
  uint32_t pirated = 0;
  uint32_t unknown = 0;
  friend bool operator==(const Tally&, const Tally&) = default;
};

struct ReportRequest {
  std::string agent_version;
  SystemInfo system;
  Timestamp scanned_at;
  std::vector<Verdict> verdicts;
  Tally tally;
  uint64_t scan_duration_ms = 0;
  friend bool operator==(const ReportRequest&, const ReportRequest&) = default;
};

struct Classification {
  std::string id;
  std::string status;
  friend bool operator==(const Classification&, const Classification&) = default;
};

struct ReportResponse {
  std::vector<Classification> classifications;
  friend bool operator==(const ReportResponse&, const ReportResponse&) = default;
};

}  // namespace korvane::config
