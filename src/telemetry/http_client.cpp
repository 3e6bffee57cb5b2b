#include "telemetry/http_client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "korvane/build_settings.hpp"
#include "shell/app.hpp"
#include "telemetry/backend_url.hpp"
#include "telemetry/redaction.hpp"
#include "util/unicode.hpp"

namespace korvane::telemetry {
namespace detail {
const std::string& embedded_ca_bundle();
}

namespace {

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

void curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string curl_message(CURLcode code, const char* errbuf) {
  if (errbuf && errbuf[0]) return errbuf;
  return curl_easy_strerror(code);
}

// libcurl reads the lower-case http_proxy only; the upper-case spelling is honoured here.
std::optional<std::string> upper_case_http_proxy(const std::string& url) {
  if (url.compare(0, 7, "http://") != 0) return std::nullopt;
  const char* lower = std::getenv("http_proxy");
  if (lower && *lower) return std::nullopt;
  const char* upper = std::getenv("HTTP_PROXY");
  if (!upper || !*upper) return std::nullopt;
  return std::string(upper);
}

}  // namespace

ClientOptions client_options(const shell::App& app) {
  if (auto o = app.state<ClientOptions>()) return *o;
  return {};
}

struct HttpClient::Impl {
  CURL* curl = nullptr;
  std::string ca;  // built-in list plus a test's extra authority; outlives the handle's use of it
  long timeout_ms = 30000;
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

util::Result<HttpClient> build_http_client(const ClientOptions& options) {
  curl_global();
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->curl = curl_easy_init();
  if (!impl->curl) return util::fail(util::Error("curl_easy_init failed").context("build http client"));
  CURL* c = impl->curl;

  // The built-in list is static; only a test's extra authority needs a copy of it.
  const std::string* ca = &detail::embedded_ca_bundle();
  if (!options.extra_ca_pem.empty()) {
    impl->ca = *ca + "\n" + options.extra_ca_pem;
    ca = &impl->ca;
  }
  impl->timeout_ms = static_cast<long>(options.timeout.count());

  curl_blob blob{};
  blob.data = const_cast<char*>(ca->data());
  blob.len = ca->size();
  blob.flags = CURL_BLOB_NOCOPY;

  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent));
  set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, impl->timeout_ms));
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob));
  // Without these the machine's own store would be trusted as well.
  set(curl_easy_setopt(c, CURLOPT_CAINFO, nullptr));
  set(curl_easy_setopt(c, CURLOPT_CAPATH, nullptr));
  // An https:// proxy from the environment is checked against the same list.
  set(curl_easy_setopt(c, CURLOPT_PROXY_CAINFO_BLOB, &blob));
  set(curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, nullptr));
  set(curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, nullptr));
  set(curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip"));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
  if (rc != CURLE_OK) return util::fail(util::Error(curl_easy_strerror(rc)).context("build http client"));
  return HttpClient(std::move(impl));
}

namespace {

struct Transfer {
  Bytes body;
  bool head_done = false;
  bool too_large = false;
};

// Returning less than was given makes libcurl end the transfer with a write error.
size_t on_body(char* data, size_t size, size_t n, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (len > kMaxReplyBody - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  try {
    t->body.append(data, len);
  } catch (const std::exception&) {
    t->too_large = true;
    return 0;
  }
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // A blank line ends a head; an interim 1xx head is followed by another status line.
  if (line.rfind("HTTP/", 0) == 0)
    t->head_done = false;
  else if (line == "\r\n" || line == "\n")
    t->head_done = true;
  return size * n;
}

// Only an explicit http:// or https:// address is sent; libcurl would guess "http://" for an
// address without a scheme and send it in clear.
bool has_http_scheme(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  char* scheme = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
    ok = std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0;
  }
  curl_free(scheme);
  curl_url_cleanup(u);
  return ok;
}

// A CR or LF would split a header and a NUL would cut it short.
std::optional<std::string> header_with_control_character(const std::vector<std::string>& headers) {
  for (const auto& h : headers) {
    for (unsigned char ch : h) {
      if (ch < 0x20 || ch == 0x7f) return h.substr(0, h.find(':'));
    }
  }
  return std::nullopt;
}

}  // namespace

util::Result<HttpResponse> HttpClient::post(const std::string& url, const std::vector<std::string>& headers,
                                            std::string_view body) {
  if (!has_http_scheme(url)) return util::fail("invalid address: the scheme must be http or https");
  if (!is_plain_http_url(url))
    return util::fail("invalid address: it must name a host and hold no user info, white space or control character");
  // The name only: the value may be a credential.
  if (auto name = header_with_control_character(headers))
    return util::fail(fmt::format("header {} holds a control character", *name));
  CURL* c = impl_->curl;
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // The request carries only the headers asked for.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> guard(list, curl_slist_free_all);

  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  auto proxy = upper_case_http_proxy(url);
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr);

  CURLcode rc = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  if (t.too_large) return util::fail(fmt::format("reply body larger than {} MiB", kMaxReplyBody >> 20));
  if (rc != CURLE_OK && !(t.head_done && status >= 200)) return util::fail(curl_message(rc, errbuf));
  HttpResponse r;
  r.status = status;
  if (rc != CURLE_OK)
    r.body_error = util::Error(curl_message(rc, errbuf));
  else
    r.body = std::move(t.body);
  return r;
}

std::string status_text(long status) {
  const char* phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase ? phrase : "<unknown status code>");
}

std::string quoted_reply_body(std::string_view body, std::vector<std::string> secrets) {
  // Redacted before the cut, so no part of a secret is left at the end.
  std::string text = redact_secrets(util::utf8_lossy(body), std::move(secrets));
  if (text.size() <= kMaxQuotedBody) return text;
  size_t cut = kMaxQuotedBody;
  // Back up to the start of a character (never onto a continuation byte).
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  text.resize(cut);
  text += "\xe2\x80\xa6";
  return text;
}

}  // namespace korvane::telemetry
