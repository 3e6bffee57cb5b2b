#pragma once
// A backend's reply may echo a secret it was sent or has just issued. It is replaced before any
// text of the reply is kept, logged or shown: a refusal's quoted body (which goes on into the
// outcome's detail, a log line and the page), the tenant and organisation name of an enrolment,
// and the pushed configuration.
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"

namespace korvane::telemetry {

inline constexpr std::string_view kRedacted = "[redacted]";

// Replaces every occurrence of each non-empty secret with "[redacted]". Where two begin at one
// place the longer is replaced, so that a secret holding another goes whole.
std::string redact_secrets(std::string text, std::vector<std::string> secrets);

// Notes the enrolment key about to be sent, so a later reply of this run that echoes it is
// redacted even when its source (the key file) is gone by then.
void note_enrolment_key_sent(const std::string& key);

// Returns the secrets a reply may echo: the credentials given (if any), KV_ENROLMENT_KEY, the
// built-in enrolment key and the key last sent in this run.
std::vector<std::string> echoable_secrets(const config::EnrolmentState* credentials);

}  // namespace korvane::telemetry
