#pragma once
// What the agent and its HTTPS helper program pass through the helper's standard input and output:
// one request in, one answer out. Every field is length-prefixed binary, so bodies and headers
// travel byte for byte, NULs included.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "telemetry/http_client.hpp"
#include "util/error.hpp"

namespace korvane::telemetry {

struct HelperRequest {
  std::string url;
  // "Name: value", in the order they are sent.
  std::vector<std::string> headers;
  Bytes body;
  // PEM certificates trusted in addition to the embedded bundle.
  std::string extra_ca_pem;
  std::chrono::milliseconds timeout{30000};

  friend bool operator==(const HelperRequest&, const HelperRequest&) = default;
};

// The response, or the text the request failed with.
using HelperAnswer = tl::expected<HttpResponse, std::string>;

// Bounds of the fields, far beyond anything sent or received; a field over its bound is refused.
inline constexpr size_t kMaxWireText = size_t{2} << 20;  // the address, each header, an error text
inline constexpr size_t kMaxWireHeaders = 1024;
inline constexpr size_t kMaxWireRequestBody = size_t{64} << 20;
inline constexpr size_t kMaxWireCaPem = size_t{16} << 20;
// The largest encoded answer: a reply body at its bound with an error text beside it.
inline constexpr size_t kMaxWireAnswer = kMaxReplyBody + 2 * kMaxWireText + 64;

// Fails when a field is over its bound.
util::Result<std::string> encode_request(const HelperRequest& request);
// Fails on input that is truncated, holds a field over its bound or bytes after the request.
util::Result<HelperRequest> decode_request(std::string_view wire);

// A body error keeps its outermost message only. Fails when a field is over its bound.
util::Result<std::string> encode_answer(const HelperAnswer& answer);
// Fails on input that is truncated, holds a field over its bound or bytes after the answer.
util::Result<HelperAnswer> decode_answer(std::string_view wire);

}  // namespace korvane::telemetry
