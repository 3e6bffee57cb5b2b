#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "config/records.hpp"
#include "config/shared.hpp"
#include "platform/app_storage.hpp"
#include "util/error.hpp"

namespace korvane::config {

inline constexpr char kOrgConfigFile[] = "org_config.json";
inline constexpr char kAgentStateFile[] = "agent_state.json";
inline constexpr char kConsentFile[] = "consent.json";

// A larger state file loads as a missing one and is not read, so a save refuses to write one.
inline constexpr size_t kMaxOrgConfigBytes = size_t{1} << 20;
inline constexpr size_t kMaxAgentStateBytes = size_t{16} << 20;
inline constexpr size_t kMaxConsentBytes = size_t{64} << 10;

// Credential store accounts of the enrolment; the service is the application's bundle identifier.
inline constexpr char kDeviceKeyAccount[] = "device_key";
inline constexpr char kHmacSecretAccount[] = "hmac_secret";

// False for an enrolment recorded in "agent_state.json" whose credentials have not been read
// from the credential store yet (it was locked or unreachable at start, or lacks an item).
inline bool has_credentials(const EnrolmentState& enrolment) {
  return !enrolment.device_key.empty() && !enrolment.hmac_secret.empty();
}

// What the loaders give when a file cannot be used.
OrgConfig default_org_config();
AgentState default_agent_state();

// Resolves the per-user data directory and creates it with any missing parents; errors
// "failed to resolve app_data_dir" and "failed to create app data dir" over their cause.
util::Result<std::filesystem::path> ensure_app_data_dir(const platform::AppStorage& storage);

// Copy the record under its read lock, release it, then replace the file atomically. Two saves of
// one file never overlap, and the later one always writes the newer copy. Errors: those of
// ensure_app_data_dir, "serialize", "write {temporary}" (also for a text over the file's bound,
// before anything is written), "rename to {target}".
util::Status save_org_config(const Shared& shared, const platform::AppStorage& storage);
// Also makes sure the credential store holds the enrolment's two credentials first (they never go
// into the file): the store is asked, and a credential it does not hold (deleted outside the
// agent, or another value) is written; a store that cannot answer stops no save of a value this
// process last stored or read there. A store refusing fails the save with its error and leaves
// the file as it was.
// An enrolment without credentials in memory leaves the store alone.
util::Status save_agent_state(const Shared& shared, const platform::AppStorage& storage);
// The same atomic save for "consent.json", from a record the caller built.
util::Status save_consent(const platform::AppStorage& storage, const ConsentRecord& record);

// Never fail: a missing, unreadable or invalid file gives the defaults (none for the consent).
// Nothing is written, except that credentials still held in "agent_state.json" are moved to the
// credential store and the file rewritten without them. An enrolment whose credentials the store
// cannot give (locked, unreachable) stays recorded, without credentials; one whose items the store
// answers do not exist is not loaded.
OrgConfig load_org_config(const platform::AppStorage& storage);
AgentState load_agent_state(const platform::AppStorage& storage);
std::optional<ConsentRecord> load_consent(const platform::AppStorage& storage);

// The enrolment's two credentials from the store: none when it answers that an item does not exist
// (or holds an empty one), its error when it cannot be read (locked, unreachable).
util::Result<std::optional<std::pair<std::string, std::string>>> read_credentials(const platform::AppStorage& storage);

}  // namespace korvane::config
