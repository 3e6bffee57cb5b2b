#include "telemetry/https_helper/exchange.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "telemetry/backend_url.hpp"

namespace korvane::telemetry {
namespace detail {
const std::string& embedded_ca_bundle();
}

namespace {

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
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  char* text = nullptr;
  const CURLUcode got = curl_url_get(parsed.get(), CURLUPART_SCHEME, &text, 0);
  std::unique_ptr<char, void (*)(void*)> scheme(text, curl_free);
  if (got != CURLUE_OK || !scheme) return false;
  return std::strcmp(scheme.get(), "http") == 0 || std::strcmp(scheme.get(), "https") == 0;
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

using Easy = std::unique_ptr<CURL, void (*)(CURL*)>;

// The client's settings; the trust list must outlive the handle's use of it.
tl::expected<Easy, std::string> build_client(const std::string& ca, long timeout_ms) {
  Easy easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return tl::unexpected<std::string>("curl_easy_init failed");
  CURL* c = easy.get();

  curl_blob blob{};
  blob.data = const_cast<char*>(ca.data());
  blob.len = ca.size();
  blob.flags = CURL_BLOB_NOCOPY;

  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent));
  set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms));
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
  if (rc != CURLE_OK) return tl::unexpected<std::string>(curl_easy_strerror(rc));
  return easy;
}

}  // namespace

HelperAnswer perform_exchange(const HelperRequest& request) {
  const std::string& url = request.url;
  if (!has_http_scheme(url)) return tl::unexpected<std::string>("invalid address: the scheme must be http or https");
  if (!is_plain_http_url(url))
    return tl::unexpected<std::string>(
        "invalid address: it must name a host of letters, digits, \"-\" and \".\" (one that ends in a number only "
        "as four decimal numbers of 0 to 255) or an IPv6 literal, and hold no user info, white space or control "
        "character");
  // The name only: the value may be a credential.
  if (auto name = header_with_control_character(request.headers))
    return tl::unexpected<std::string>(fmt::format("header {} holds a control character", *name));

  // The built-in list is static; only a test's extra authority needs a copy of it.
  std::string extended;
  const std::string* ca = &detail::embedded_ca_bundle();
  if (!request.extra_ca_pem.empty()) {
    extended = *ca + "\n" + request.extra_ca_pem;
    ca = &extended;
  }
  auto easy = build_client(*ca, static_cast<long>(request.timeout.count()));
  if (!easy) return tl::unexpected<std::string>(std::move(easy.error()));
  CURL* c = easy->get();

  curl_slist* list = nullptr;
  for (const auto& h : request.headers) list = curl_slist_append(list, h.c_str());
  // The request carries only the headers asked for.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> guard(list, curl_slist_free_all);

  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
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

  if (t.too_large)
    return tl::unexpected<std::string>(fmt::format("reply body larger than {} MiB", kMaxReplyBody >> 20));
  if (rc != CURLE_OK && !(t.head_done && status >= 200)) return tl::unexpected<std::string>(curl_message(rc, errbuf));
  HttpResponse r;
  r.status = status;
  if (rc != CURLE_OK)
    r.body_error = util::Error(curl_message(rc, errbuf));
  else
    r.body = std::move(t.body);
  return r;
}

}  // namespace korvane::telemetry
