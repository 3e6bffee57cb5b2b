#pragma once
// Where the backend is: the address in force, and the checks an address must pass before it is
// adopted or sent to.
#include <optional>
#include <string>
#include <string_view>

namespace korvane::config {
struct Shared;
}

namespace korvane::telemetry {

// Returns KORVANE_BACKEND when it is valid text and not blank: trimmed, trailing "/" removed.
std::optional<std::string> backend_url_from_env();

// Returns the backend base address for a given `backendUrl` of the organisation configuration:
// KORVANE_BACKEND first, then that value, then the build-time default; trimmed, trailing "/"
// removed.
std::string resolve_backend_url_from(const std::optional<std::string>& org_backend_url);

// Returns the same, reading `backendUrl` under the organisation configuration's read lock (only
// when the environment gives nothing).
std::string resolve_backend_url(const config::Shared& shared);

// Returns true for an http:// or https:// address (scheme in any case) that parses as a URI,
// naming a host of 1 to 253 bytes that is either ASCII letters, digits, "-" and "." or a bracketed
// IPv6 literal without a zone (so no "%" in it), with no user info and nothing in it that could
// split a request line or a log line (no control character, no white space).
bool is_plain_http_url(std::string_view url);

// Returns true for an address a page or the backend may set: it begins with "https://" and is a
// plain http URL (is_plain_http_url).
bool is_adoptable_backend_url(std::string_view url);

// Returns an address as it is compared, checked and stored: white space trimmed from both ends,
// then every trailing "/" removed.
std::string normalize_backend_url(std::string_view url);

}  // namespace korvane::telemetry
