/*
 * Runs each POST in a separate HTTPS helper program, one child process per request.
 * build_http_client resolves and checks the helper path once. post encodes the request in the wire
 * format and hands it to exchange_with_helper, which writes it to the helper's standard input
 * under a deadline and an output bound. decode_answer then turns the helper's output back into a
 * response or into the helper's failure text. The file also names status codes and shortens reply
 * bodies for rejection messages.
 */
#include "telemetry/http_client.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "shell/app.hpp"
#include "telemetry/https_wire.hpp"
#include "telemetry/redaction.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace korvane::telemetry {

namespace {

// Returns nullptr for any code not listed, such as 599 or 299; status_text turns that into the
// unknown marker.
const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

}  // namespace

// A copy of the managed state when the application holds one. Otherwise the defaults: a 30 s
// timeout, no extra certificates and an empty helper path, which means the installed helper.
ClientOptions client_options(const shell::App& app) {
  if (auto o = app.state<ClientOptions>()) return *o;
  return {};
}

namespace {

// Beyond the request's own timeout, for the helper to start and to report a timeout itself.
constexpr std::chrono::milliseconds kHelperGrace{3000};

util::Error start_error(const std::string& helper, int err) {
  return util::Error::format("cannot start the HTTPS helper {}: {}", helper, std::strerror(err));
}

// Writes the request to the helper and reads its answer until it has ended and closed its
// output, or until the deadline, when it is killed. The helper is always reaped.
util::Result<std::string> exchange_with_helper(const std::string& helper, const std::string& request,
                                               std::chrono::milliseconds limit) {
  // Our pid, so that the helper can tell whether we ended before it asked to end with us.
  const std::string parent = std::to_string(::getpid());
  // The pid is the helper's only argument, and the request is its input. The limits bound both the
  // wait and the bytes read, at kMaxWireAnswer.
  auto run = util::run_process_detailed(helper, {parent}, util::ProcessLimits{limit, kMaxWireAnswer}, request);
  // Each step that can fail gets its own message with the system error text.
  if (!run) {
    const int err = run.error().err;
    switch (run.error().step) {
      case util::ProcessFault::Step::start: return util::fail(start_error(helper, err));
      case util::ProcessFault::Step::poll:
        return util::fail(util::Error::format("the HTTPS helper {}: poll: {}", helper, std::strerror(err)));
      case util::ProcessFault::Step::wait:
        return util::fail(util::Error::format("the HTTPS helper {}: wait: {}", helper, std::strerror(err)));
    }
  }
  // A cut by the deadline or by the output bound fails the exchange even if the helper also ended.
  switch (run->cut) {
    case util::ProcessCut::deadline:
      return util::fail(util::Error::format("the HTTPS helper {} did not answer within {} ms", helper, limit.count()));
    case util::ProcessCut::output_bound:
      return util::fail(util::Error::format("the HTTPS helper {} answered more than {} bytes", helper, kMaxWireAnswer));
    case util::ProcessCut::none: break;
  }
  const util::ProcessResult& ended = run->result;
  if (ended.signal)
    return util::fail(
        util::Error::format("the HTTPS helper {} ended without an answer (signal {})", helper, *ended.signal));
  // A missing exit code reads as -1. A zero exit with empty output still fails, because a
  // decodable answer has at least its kind byte.
  const int code = ended.exit_code.value_or(-1);
  if (code != 0 || ended.output.empty())
    return util::fail(util::Error::format("the HTTPS helper {} ended without an answer (exit code {})", helper, code));
  return ended.output;
}

// The parent of the executable's folder, joined with the helper's build-configured relative path.
util::Result<std::filesystem::path> installed_helper() {
  auto exe = util::own_executable();
  if (!exe) return util::fail(std::move(exe.error()).context("cannot find the HTTPS helper"));
  return exe->parent_path().parent_path() / KORVANE_HTTPS_HELPER;
}

}  // namespace

// The timeout default here is always replaced by the options in build_http_client.
struct HttpClient::Impl {
  std::string helper;
  std::string extra_ca_pem;
  std::chrono::milliseconds timeout{30000};
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

util::Result<HttpClient> build_http_client(const ClientOptions& options) {
  auto impl = std::make_unique<HttpClient::Impl>();
  // An explicit helper path from the options wins over the installed one.
  if (options.https_helper.empty()) {
    auto found = installed_helper();
    if (!found) return util::fail(std::move(found.error()).context("build http client"));
    impl->helper = found->string();
  } else {
    impl->helper = options.https_helper.string();
  }
  // Found out here rather than at the first request, the way a client library fails to load.
  struct stat st {};
  // The || short-circuits, so errno comes from whichever of stat or access failed.
  if (::stat(impl->helper.c_str(), &st) != 0 || ::access(impl->helper.c_str(), X_OK) != 0)
    return util::fail(start_error(impl->helper, errno).context("build http client"));
  // A directory can pass both checks above, since search permission satisfies X_OK, so the file
  // type is checked separately.
  if (!S_ISREG(st.st_mode))
    return util::fail(util::Error::format("cannot start the HTTPS helper {}: not a regular file", impl->helper)
                          .context("build http client"));
  impl->extra_ca_pem = options.extra_ca_pem;
  impl->timeout = options.timeout;
  return HttpClient(std::move(impl));
}

util::Result<HttpResponse> HttpClient::post(const std::string& url, const std::vector<std::string>& headers,
                                            std::string_view body) {
  // The body and the extra certificates travel with every request, because the helper keeps
  // nothing between runs.
  HelperRequest request{url, headers, Bytes(body), impl_->extra_ca_pem, impl_->timeout};
  auto wire = encode_request(request);
  if (!wire) return util::fail(std::move(wire.error()).context("request too large for the HTTPS helper"));
  // The deadline is the request timeout plus the grace, e.g. 30000 + 3000 = 33000 ms. The helper's
  // own timeout should therefore fire first and come back as a readable failure.
  KORVANE_TRY(out, exchange_with_helper(impl_->helper, *wire, impl_->timeout + kHelperGrace));
  // There are two layers of failure. The outer one means the bytes did not decode, and the inner
  // one carries the helper's own failure text.
  auto answer = decode_answer(out);
  if (!answer)
    return util::fail(
        util::Error::format("the HTTPS helper {} gave a malformed answer: {}", impl_->helper, answer.error().chain()));
  if (!*answer) return util::fail(std::move(answer->error()));
  return std::move(**answer);
}

std::string status_text(long status) {
  const char* phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase ? phrase : "<unknown status code>");
}

std::string quoted_reply_body(std::string_view body, const std::vector<std::string>& secrets) {
  // Redacted before the cut, so no part of a secret is left at the end.
  std::string text = redact_secrets(util::utf8_lossy(body), secrets);
  // kMaxQuotedBody is 65536. If byte 65536 is a continuation byte (bits 10xxxxxx), the loop backs
  // up to its character's lead byte, and the resize drops that whole character.
  if (text.size() <= kMaxQuotedBody) return text;
  size_t cut = kMaxQuotedBody;
  // Back up to the start of a character (never onto a continuation byte).
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  text.resize(cut);
  // The mark adds three bytes, so the result can be up to kMaxQuotedBody + 3 bytes long.
  text += "\xe2\x80\xa6";
  return text;
}

}  // namespace korvane::telemetry
