#pragma once
// The HTTPS client of one request, and how its reply is quoted and named.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/records.hpp"
#include "korvane/build_settings.hpp"
#include "util/error.hpp"

namespace korvane::config {
struct Shared;
}
namespace korvane::shell {
class App;
}

namespace korvane::telemetry {

// The project's version (CMakeLists.txt), as the backend sees it.
inline constexpr const char* kAgentVersion = build::kVersion;
inline constexpr const char* kUserAgent = build::kUserAgent;
inline constexpr char kEnrolPath[] = "/api/v1/agents/enrol";
inline constexpr char kHeartbeatPath[] = "/api/v1/agents/heartbeat";
inline constexpr char kReportPath[] = "/api/v1/agents/report";

using Bytes = std::string;

// A reply body longer than this, after decoding, fails the request.
inline constexpr size_t kMaxReplyBody = size_t{16} << 20;
// The part of a reply body quoted in a rejection message; what is cut ends in "…".
inline constexpr size_t kMaxQuotedBody = size_t{64} << 10;

// Settings a test may change; the product always uses the defaults.
struct ClientOptions {
  // PEM certificates trusted in addition to the embedded bundle.
  std::string extra_ca_pem;
  std::chrono::milliseconds timeout{30000};
  // The HTTPS helper program; when empty, the one installed beside the executable
  // (../lib/korvane-agent/korvane-https from the executable's own folder).
  std::filesystem::path https_helper;
};

// The client options kept as managed state of the application, or the defaults.
ClientOptions client_options(const shell::App& app);

struct HttpResponse {
  long status = 0;
  Bytes body;
  // Set when the head arrived but the body could not be read completely.
  std::optional<util::Error> body_error;
};

// One HTTPS client for one request. The exchange itself runs in the HTTPS helper program, started
// for each request, so this process never maps the HTTPS stack.
class HttpClient {
 public:
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends a POST with the headers in the order given ("Name: value"). Fails with the client's
  // message when the request cannot be sent or the response head does not arrive, and before
  // sending anything when the address is not http:// or https:// or a header holds a control
  // character. A body over kMaxReplyBody fails the request. Fails as well when the helper cannot
  // be started, does not answer within the timeout and a few seconds, or ends without an answer.
  util::Result<HttpResponse> post(const std::string& url, const std::vector<std::string>& headers,
                                  std::string_view body);

 private:
  friend util::Result<HttpClient> build_http_client(const ClientOptions& options);
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Builds a client with the User-Agent, a total timeout, the embedded CA bundle as the only trust,
// proxies from the environment, gzip responses decoded and Accept "*/*". Fails with an error under
// "build http client", also when the HTTPS helper is missing or not executable.
util::Result<HttpClient> build_http_client(const ClientOptions& options = {});

// Returns the reply body as text for a rejection message: invalid UTF-8 replaced, every secret
// given redacted, and at most kMaxQuotedBody bytes, cut at a character boundary and marked with
// "…". The message goes on into logs, outcome records and pages, so it must be short, readable
// and hold no secret.
std::string quoted_reply_body(std::string_view body, const std::vector<std::string>& secrets);

// Returns a status with its standard phrase ("401 Unauthorized"), or with "<unknown status
// code>" when it has none ("599 <unknown status code>").
std::string status_text(long status);

}  // namespace korvane::telemetry
