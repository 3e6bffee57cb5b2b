/*
 * Writes an info line on the telemetry target for an issue report or a declined consent, since
 * neither message has anywhere to be sent.
 */
#include "telemetry/notices.hpp"

#include "util/log.hpp"

namespace korvane::telemetry {

void log_issue_report(std::string_view message) {
  util::log::info(util::log::Target::Telemetry, "issue report: {} — no remote endpoint configured, skipping", message);
}

void log_consent_declined(std::string_view locale) {
  util::log::info(util::log::Target::Telemetry,
                  "consent declined (locale={}) — no remote endpoint configured, skipping", locale);
}

}  // namespace korvane::telemetry
