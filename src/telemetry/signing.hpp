#pragma once
// Signed requests to the backend.
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "telemetry/http_client.hpp"
#include "util/error.hpp"

namespace korvane::telemetry {

// Lower-case hexadecimal helpers of the signing.
std::string hex_lower(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// "POST\n{path}\n{timestamp}\n{nonce}\n{body hash}".
std::string canonical_string(std::string_view path, std::string_view timestamp, std::string_view nonce,
                             std::string_view body_hash);

// A signed POST of the gzip-compressed body. The result is the response body for a 2xx status.
util::Result<Bytes> post_signed(const std::string& base_url, const std::string& path, std::string_view body,
                                const config::EnrolmentState& credentials, const ClientOptions& options = {});

// What a signed POST gives for a reply that arrived: its body for a 2xx status (a body that could
// not be read counts as empty), else "{path} rejected: HTTP {status text} — {quoted body}", the
// secrets given redacted from the body.
util::Result<Bytes> reply_result(std::string_view path, HttpResponse response, std::vector<std::string> secrets);

}  // namespace korvane::telemetry
