/*
 * Answers whether the stored consent record matches the consent version that the shared
 * organisation configuration currently requires, and writes a new record stamped with the current
 * time. The required version is read from shared state, and the record is read from or written to
 * the app's storage.
 */
#include "consent/consent.hpp"

#include "config/shared.hpp"
#include "config/state.hpp"

namespace korvane::consent {

bool has_valid_consent(const shell::App& app, const std::string& required_version) {
  const auto record = config::load_consent(app.storage());
  // A record that is missing or fails to load, a refusal, and any other version all count as no
  // consent.
  return record && record->consented && record->consentVersion == required_version;
}

std::optional<std::string> required_consent_version(const shell::App& app) {
  const auto shared = app.state<config::Shared>();
  if (!shared) return std::nullopt;
  return shared->org->with_read([](const config::OrgConfig& o) { return o.consentVersion; });
}

bool has_current_consent(const shell::App& app) {
  const auto version = required_consent_version(app);
  return version && has_valid_consent(app, *version);
}

util::Result<config::ConsentRecord> write_consent(const shell::App& app, bool consented,
                                                  const std::string& consent_version, const std::string& locale) {
  config::ConsentRecord record{consented, config::Timestamp::now(), consent_version, locale};
  KORVANE_CHECK(config::save_consent(app.storage(), record));
  return record;
}

}  // namespace korvane::consent
