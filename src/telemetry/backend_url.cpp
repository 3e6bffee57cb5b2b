#include "telemetry/backend_url.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "config/shared.hpp"
#include "korvane/build_settings.hpp"
#include "util/unicode.hpp"

namespace korvane::telemetry {

namespace {

// The normalized address, unless the value is blank.
std::optional<std::string> usable(std::string_view raw) {
  if (util::trim_white_space(raw).empty()) return std::nullopt;
  return normalize_backend_url(raw);
}

}  // namespace

std::optional<std::string> backend_url_from_env() {
  const char* v = std::getenv("KORVANE_BACKEND");
  if (!v || !util::is_valid_utf8(v)) return std::nullopt;
  return usable(v);
}

namespace {

// A DNS name is at most 253 characters; an address literal is shorter still.
constexpr size_t kMaxHostLength = 253;
// Far beyond any real base address and request path.
constexpr size_t kMaxAddressLength = 4096;

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

bool is_plain_http_url(std::string_view url) {
  if (url.size() > kMaxAddressLength || util::holds_control_or_white_space(url)) return false;
  // libcurl reads "https:///api" as the host "api"; the text itself names none.
  const size_t authority = url.find("://");
  if (authority == std::string_view::npos || url.find_first_of("/?#", authority + 3) == authority + 3) return false;
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  const auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return false;
  const auto host = url_part(u.get(), CURLUPART_HOST);
  if (!host || host->empty() || host->size() > kMaxHostLength) return false;
  return !url_part(u.get(), CURLUPART_USER) && !url_part(u.get(), CURLUPART_PASSWORD) &&
         !url_part(u.get(), CURLUPART_OPTIONS);
}

bool is_adoptable_backend_url(std::string_view url) {
  return url.substr(0, 8) == "https://" && is_plain_http_url(url);
}

std::string normalize_backend_url(std::string_view url) {
  std::string out = util::trim_white_space(url);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string resolve_backend_url_from(const std::optional<std::string>& org_backend_url) {
  if (auto env = backend_url_from_env()) return std::move(*env);
  if (org_backend_url) {
    if (auto v = usable(*org_backend_url)) return std::move(*v);
  }
  return normalize_backend_url(build::kDefaultBackend);
}

std::string resolve_backend_url(const config::Shared& shared) {
  // The environment is read before the lock is taken; the lock is held only while copying.
  if (auto env = backend_url_from_env()) return std::move(*env);
  std::optional<std::string> stored = shared.org->with_read([](const config::OrgConfig& o) { return o.backendUrl; });
  return resolve_backend_url_from(stored);
}

}  // namespace korvane::telemetry
