#pragma once
// Where a message to the backend would go for an issue report, a mute or a declined consent: the
// backend has no endpoint for them, so they are written to the log and sent nowhere.
#include <string_view>

namespace korvane::telemetry {

// Info on the telemetry target: "issue report: {message} — no remote endpoint configured, skipping".
void log_issue_report(std::string_view message);
// Info on the telemetry target: "consent declined (locale={locale}) — no remote endpoint configured,
// skipping".
void log_consent_declined(std::string_view locale);

}  // namespace korvane::telemetry
