#include "telemetry/backend_url.hpp"

#include <glib.h>

#include <cstdlib>
#include <memory>

#include "config/shared.hpp"
#include "korvane/build_settings.hpp"
#include "platform/glib_ptr.hpp"
#include "util/ascii.hpp"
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

// The parts the address is judged by, with user, password and authentication parameters told
// apart so that each can be refused. Nothing is decoded: a percent-encoded character stays as written.
struct UrlParts {
  platform::GCharPtr scheme, user, password, auth_params, host;
};

std::optional<UrlParts> split_url(const std::string& url) {
  char *scheme = nullptr, *user = nullptr, *password = nullptr, *auth_params = nullptr, *host = nullptr;
  int port = -1;
  const auto flags = GUriFlags(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_HAS_AUTH_PARAMS | G_URI_FLAGS_ENCODED);
  const bool ok = g_uri_split_with_user(url.c_str(), flags, &scheme, &user, &password, &auth_params, &host, &port,
                                        nullptr, nullptr, nullptr, nullptr);
  UrlParts p{platform::GCharPtr(scheme), platform::GCharPtr(user), platform::GCharPtr(password),
             platform::GCharPtr(auth_params), platform::GCharPtr(host)};
  if (!ok) return std::nullopt;
  return p;
}

// The host as the address writes it, brackets included. GLib's host is no guide here: it maps a
// Unicode name to its xn-- form on the way.
std::string_view written_host(std::string_view url) {
  const size_t start = url.find("://") + 3;
  std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  authority.remove_prefix(authority.rfind('@') + 1);
  if (!authority.empty() && authority.front() == '[') return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

// A host must be the host contacted. A resolver or an IDNA step reads "%2e", a full-width dot or
// a zero-width space as something other than the text shown, so a name is ASCII letters, digits,
// "-" and "." only (an internationalised name in its xn-- form), and an IPv6 literal carries no
// zone, which would bring "%" back in.
bool is_plain_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string address(host.substr(1, host.size() - 2));
    return address.find(':') != std::string::npos &&
           address.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos &&
           g_hostname_is_ip_address(address.c_str());
  }
  return !host.empty() && host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
                              std::string_view::npos;
}

}  // namespace

bool is_plain_http_url(std::string_view url) {
  if (url.size() > kMaxAddressLength || util::holds_control_or_white_space(url)) return false;
  // "https:///api" names no host, whatever a lenient parser makes of it.
  const size_t authority = url.find("://");
  if (authority == std::string_view::npos || url.find_first_of("/?#", authority + 3) == authority + 3) return false;
  const auto parts = split_url(std::string(url));
  if (!parts || !parts->scheme) return false;
  const std::string_view scheme = parts->scheme.get();
  if (!util::equals_ascii_case_insensitive(scheme, "http") && !util::equals_ascii_case_insensitive(scheme, "https"))
    return false;
  const std::string_view host = parts->host ? parts->host.get() : "";
  if (host.empty() || host.size() > kMaxHostLength || !is_plain_host(written_host(url))) return false;
  return !parts->user && !parts->password && !parts->auth_params;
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
