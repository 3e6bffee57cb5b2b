// What the backend client makes of a reply once the HTTPS helper has handed it over: the reply
// crosses the helper's pipe unchanged, the status decides between the body and the rejection, the
// rejection quotes the body as UTF-8 with a secret redacted, and the three reply bodies are read by
// the record readers. The status line, headers and gzip decoding are libcurl's, in the helper.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/json.hpp"
#include "telemetry/https_wire.hpp"
#include "telemetry/redaction.hpp"
#include "telemetry/report.hpp"
#include "telemetry/transport.hpp"
#include "util/unicode.hpp"

namespace {

using namespace korvane;

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n--- detail\n%s\n", what, detail.c_str());
  std::abort();
}

// A secret the body may echo; it never reaches the rejection.
const std::string kSecret = "hs-1";

const char* const kPaths[] = {telemetry::kEnrolPath, telemetry::kHeartbeatPath, telemetry::kReportPath};

void read_replies(std::string_view body) {
  (void)config::from_json_text<config::EnrolmentResponse>(body);
  (void)config::from_json_text<config::HeartbeatResponse>(body);
  if (auto report = config::from_json_text<config::ReportResponse>(body)) {
    for (const auto& c : report->classifications) {
      const auto status = telemetry::status_from_wire(c.status);
      // Only the four exact names classify; anything else is "unknown".
      const std::string wire = telemetry::wire_status(status);
      if (wire != c.status && status != config::SoftwareStatus::Unknown) fault("classification misread", c.status);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Two bytes of status (0 to 999, as libcurl may report any three digits), one of flags, the body.
  const long status = ((long{data[0]} << 8) | data[1]) % 1000;
  const bool body_error = data[2] & 1;
  const char* path = kPaths[(data[2] >> 1) % 3];
  const std::string body(reinterpret_cast<const char*>(data) + 3, size - 3);

  telemetry::HttpResponse response;
  response.status = status;
  response.body = body;
  if (body_error) response.body_error = util::Error("Failure when receiving data from the peer");
  auto wire = telemetry::encode_answer(response);
  if (!wire) fault("answer not encoded", wire.error().chain());
  auto answer = telemetry::decode_answer(*wire);
  if (!answer || !*answer) fault("answer not decoded", answer ? answer->error() : answer.error().chain());
  auto& crossed = **answer;
  if (crossed.status != response.status || crossed.body != response.body ||
      crossed.body_error.has_value() != response.body_error.has_value())
    fault("answer changed crossing the pipe", std::to_string(crossed.status));
  auto result = telemetry::reply_result(path, std::move(crossed), {kSecret});

  const std::string kept = body_error ? std::string() : body;
  const bool success = status >= 200 && status <= 299;
  if (result.has_value() != success) fault("status decides wrongly", std::to_string(status));
  if (success) {
    if (*result != kept) fault("body changed", *result);
    read_replies(*result);
    return 0;
  }
  const std::string message = result.error().outermost();
  const std::string head = std::string(path) + " rejected: HTTP " + telemetry::status_text(status) + " \xe2\x80\x94 ";
  if (message.rfind(head, 0) != 0) fault("rejection does not start with path and status", message);
  if (!util::is_valid_utf8(message)) fault("rejection is not UTF-8", message);
  if (message.find(kSecret) != std::string::npos) fault("rejection shows the secret", message);
  // The body as UTF-8 with the secret redacted, whole or cut at a character boundary and marked
  // with an ellipsis.
  const std::string quoted = message.substr(head.size());
  const std::string whole = telemetry::redact_secrets(util::utf8_lossy(kept), {kSecret});
  constexpr std::string_view kEllipsis = "\xe2\x80\xa6";
  const bool cut = quoted.size() >= kEllipsis.size() &&
                   quoted.compare(quoted.size() - kEllipsis.size(), kEllipsis.size(), kEllipsis) == 0 &&
                   whole.rfind(quoted.substr(0, quoted.size() - kEllipsis.size()), 0) == 0 &&
                   quoted.size() < whole.size() + kEllipsis.size();
  if (quoted != whole && !cut) fault("rejection does not quote the body", message);
  return 0;
}
