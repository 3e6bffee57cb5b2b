#include "config/state.hpp"

#include <sys/stat.h>

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "config/json.hpp"
#include "korvane/build_settings.hpp"
#include "platform/atomic_file.hpp"

namespace korvane::config {
namespace {

// One mutex per target path, held from taking the copy to the rename: saves of one file share
// its temporary file, and a save that copied later must also rename later. Never freed, so a
// detached task still saving at exit finds its mutex.
std::mutex& save_lock(const std::filesystem::path& target) {
  static auto* registry_mu = new std::mutex();
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard lock(*registry_mu);
  auto& mu = (*locks)[target.lexically_normal().string()];
  if (!mu) mu = std::make_unique<std::mutex>();
  return *mu;
}

template <typename T>
util::Result<std::string> serialize(const T& record) {
  try {
    return to_json_pretty(record);
  } catch (const std::exception& e) {
    return util::fail(util::Error(e.what()).context("serialize"));
  }
}

// The bound each file's loader reads up to, which its saves keep to.
constexpr size_t max_bytes_of(const OrgConfig&) {
  return kMaxOrgConfigBytes;
}
constexpr size_t max_bytes_of(const AgentState&) {
  return kMaxAgentStateBytes;
}
constexpr size_t max_bytes_of(const ConsentRecord&) {
  return kMaxConsentBytes;
}

template <typename T>
util::Status write_record(const std::filesystem::path& target, const T& record) {
  KORVANE_TRY(text, serialize(record));
  return platform::replace_file(target, text, max_bytes_of(record));
}

template <typename T>
std::optional<T> load_record(const std::filesystem::path& path, size_t max_bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto text = platform::read_file(path, max_bytes);
  if (!text) return std::nullopt;
  auto record = from_json_text<T>(*text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Writes a credential unless the store answers that it holds exactly that value: items deleted
// outside the agent are put back by the next save. A store that cannot answer (a keyring locked
// after enrolment) stops no save of a value this process last stored or read there.
util::Status put_credential(platform::CredentialStore& store, const std::string& service, const std::string& account,
                            const std::string& value) {
  const bool known = store.known_to_hold(service, account, value);
  auto held = store.read(service, account);
  if (!held) {
    if (known) return {};
    return util::fail(std::move(held.error()));
  }
  if (*held && **held == value) return {};
  return store.store(service, account, value);
}

util::Status put_credentials(const platform::AppStorage& storage, const EnrolmentState& enrolment) {
  auto& store = storage.credentials();
  KORVANE_CHECK(put_credential(store, storage.service(), kDeviceKeyAccount, enrolment.device_key));
  return put_credential(store, storage.service(), kHmacSecretAccount, enrolment.hmac_secret);
}

}  // namespace

OrgConfig default_org_config() {
  OrgConfig org;
  org.name = build::kDefaultOrgName;
  org.itEmail = build::kDefaultItEmail;
  org.dpoEmail = build::kDefaultDpoEmail;
  org.consentVersion = "2026.05.01";
  org.hardBlockOnDecline = false;
  return org;
}

AgentState default_agent_state() {
  AgentState state;
  state.diagnostics_enabled = true;
  state.anonymize_username = true;
  return state;
}

util::Result<std::filesystem::path> ensure_app_data_dir(const platform::AppStorage& storage) {
  auto dir = storage.data_dir();
  if (!dir) return util::fail(std::move(dir.error()).context("failed to resolve app_data_dir"));
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (!ec && !std::filesystem::is_directory(*dir, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) return util::fail(util::Error(ec.message()).context("failed to create app data dir"));
  return std::move(*dir);
}

util::Status save_org_config(const Shared& shared, const platform::AppStorage& storage) {
  KORVANE_TRY(dir, ensure_app_data_dir(storage));
  const auto target = dir / kOrgConfigFile;
  std::lock_guard saving(save_lock(target));
  const OrgConfig copy = shared.org->snapshot();
  return write_record(target, copy);
}

util::Status save_agent_state(const Shared& shared, const platform::AppStorage& storage) {
  KORVANE_TRY(dir, ensure_app_data_dir(storage));
  const auto target = dir / kAgentStateFile;
  std::lock_guard saving(save_lock(target));
  const AgentState copy = shared.state->snapshot();
  KORVANE_TRY(text, serialize(copy));
  // A state the file cannot hold leaves the store as it is too.
  KORVANE_CHECK(platform::check_fits(target, text, max_bytes_of(copy)));
  if (copy.enrolment && has_credentials(*copy.enrolment)) {
    KORVANE_CHECK(put_credentials(storage, *copy.enrolment));
  }
  return platform::replace_file(target, text, max_bytes_of(copy));
}

util::Status save_consent(const platform::AppStorage& storage, const ConsentRecord& record) {
  KORVANE_TRY(dir, ensure_app_data_dir(storage));
  const auto target = dir / kConsentFile;
  std::lock_guard saving(save_lock(target));
  return write_record(target, record);
}

util::Result<std::optional<std::pair<std::string, std::string>>> read_credentials(const platform::AppStorage& storage) {
  auto& store = storage.credentials();
  KORVANE_TRY(device_key, store.read(storage.service(), kDeviceKeyAccount));
  KORVANE_TRY(hmac_secret, store.read(storage.service(), kHmacSecretAccount));
  if (!device_key || !hmac_secret || device_key->empty() || hmac_secret->empty()) return std::nullopt;
  return std::make_optional(std::make_pair(std::move(*device_key), std::move(*hmac_secret)));
}

OrgConfig load_org_config(const platform::AppStorage& storage) {
  auto dir = ensure_app_data_dir(storage);
  if (!dir) return default_org_config();
  auto org = load_record<OrgConfig>(*dir / kOrgConfigFile, kMaxOrgConfigBytes);
  return org ? std::move(*org) : default_org_config();
}

AgentState load_agent_state(const platform::AppStorage& storage) {
  auto dir = ensure_app_data_dir(storage);
  if (!dir) return default_agent_state();
  const auto path = *dir / kAgentStateFile;
  auto state = load_record<AgentState>(path, kMaxAgentStateBytes);
  if (!state) return default_agent_state();
  if (!state->enrolment) return std::move(*state);

  auto& enrolment = *state->enrolment;
  if (!enrolment.device_key.empty() && !enrolment.hmac_secret.empty()) {
    // A file from before the credentials moved to the store: move them now. If the store refuses,
    // keep them for this run and leave the file, so the move is tried again at the next start.
    if (put_credentials(storage, enrolment)) {
      std::lock_guard saving(save_lock(path));
      // A failed write repeats the move at the next start.
      util::ignore_result(write_record(path, *state));
    }
    return std::move(*state);
  }

  auto credentials = read_credentials(storage);
  if (!credentials) {
    // The record stays: a store that is only locked must not lead to a second enrolment, and the
    // enrolment reads the items once the store answers.
    enrolment.device_key.clear();
    enrolment.hmac_secret.clear();
  } else if (!*credentials) {
    // The store answers that the items do not exist: the agent enrols again.
    state->enrolment.reset();
  } else {
    enrolment.device_key = std::move((*credentials)->first);
    enrolment.hmac_secret = std::move((*credentials)->second);
  }
  return std::move(*state);
}

std::optional<ConsentRecord> load_consent(const platform::AppStorage& storage) {
  auto dir = ensure_app_data_dir(storage);
  if (!dir) return std::nullopt;
  return load_record<ConsentRecord>(*dir / kConsentFile, kMaxConsentBytes);
}

}  // namespace korvane::config
