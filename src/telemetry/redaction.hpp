#pragma once
// A backend's reply may echo a secret it was sent or has just issued. It is replaced before any
// text of the reply is kept, logged or shown: a refusal's quoted body (which goes on into the
// outcome's detail, a log line and the page), the tenant and organisation names. A pushed address
// that holds one is not adopted at all.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"

namespace korvane::telemetry {

inline constexpr std::string_view kRedacted = "[redacted]";

// Replaces every occurrence of each non-empty secret with "[redacted]". Occurrences that overlap
// (of one secret or of two) become one marker, so no byte of any of them is left.
std::string redact_secrets(std::string text, const std::vector<std::string>& secrets);

// Whether the text holds any of the non-empty secrets.
bool holds_secret(std::string_view text, const std::vector<std::string>& secrets);

// The enrolment key KV_ENROLMENT_KEY gives, as it is sent: trimmed. None when the variable is
// unset, not valid text or blank.
std::optional<std::string> enrolment_key_from_env();

// Notes the enrolment key about to be sent, so a later reply of this run that echoes it is
// redacted even when its source (the key file) is gone by then.
void note_enrolment_key_sent(const std::string& key);

// Returns the secrets a reply may echo: the credentials given (if any), the key KV_ENROLMENT_KEY
// gives (as sent), the built-in enrolment key and the key last sent in this run.
std::vector<std::string> echoable_secrets(const config::EnrolmentState* credentials);

}  // namespace korvane::telemetry
