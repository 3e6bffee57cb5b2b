#pragma once
// Signed requests to the backend.
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "telemetry/http_client.hpp"
#include "util/error.hpp"

namespace korvane::telemetry {

// Return bytes, their SHA-256 and their HMAC-SHA256 in lower-case hexadecimal, the form that the
// canonical string and the signature header use.
std::string hex_lower(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// Returns the text a request's signature is computed over:
// "POST\n{path}\n{timestamp}\n{nonce}\n{body hash}".
std::string canonical_string(std::string_view path, std::string_view timestamp, std::string_view nonce,
                             std::string_view body_hash);

// Sends the body gzip-compressed in a signed POST; returns the response body for a 2xx status.
util::Result<Bytes> post_signed(const std::string& base_url, const std::string& path, std::string_view body,
                                const config::EnrolmentState& credentials, const ClientOptions& options = {});

// Returns what a signed POST gives for a reply that arrived: its body for a 2xx status (a body
// that could not be read counts as empty), else the error "{path} rejected: HTTP {status text} —
// {quoted body}" with the secrets given redacted from the body.
util::Result<Bytes> reply_result(std::string_view path, HttpResponse response, std::vector<std::string> secrets);

}  // namespace korvane::telemetry
