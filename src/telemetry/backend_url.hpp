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

// What keeps an address from being a plain http URL; the first one found is named.
enum class UrlFault {
  too_long,                // longer than any real base address and request path
  control_or_white_space,  // a control character or white space anywhere, or not UTF-8
  scheme,                  // not http:// or https:// (for an adopted address: not "https://" exactly)
  host,                    // no host, or one that is not plain (is_plain_http_url)
  port,                    // a port that is not a number up to 65535
  user_info,               // a user, password or authentication parameters before the host
  malformed,               // otherwise not a URI, such as a bad percent-encoding
};

// Returns nothing for a plain http URL (is_plain_http_url), otherwise what is wrong with it.
std::optional<UrlFault> plain_http_url_fault(std::string_view url);

// Returns true for an http:// or https:// address (scheme in any case) that parses as a URI,
// naming a host of 1 to 253 bytes that is either ASCII letters, digits, "-" and "." or a bracketed
// IPv6 literal without a zone (so no "%" in it), with no user info and nothing in it that could
// split a request line or a log line (no control character, no white space). A host whose last
// label is all digits or begins with "0x" is taken only as four decimal numbers of 0 to 255
// without leading zeros.
bool is_plain_http_url(std::string_view url);

// Returns nothing for an address a page or the backend may set, otherwise what is wrong with it:
// it begins with "https://" and is a plain http URL.
std::optional<UrlFault> adoptable_backend_url_fault(std::string_view url);

// Returns true for an address a page or the backend may set (adoptable_backend_url_fault).
bool is_adoptable_backend_url(std::string_view url);

// Returns an address as it is compared, checked and stored: white space trimmed from both ends,
// then every trailing "/" removed.
std::string normalize_backend_url(std::string_view url);

}  // namespace korvane::telemetry
