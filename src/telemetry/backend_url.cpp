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

// The authority as the address writes it, without user info.
std::string_view written_authority(std::string_view url) {
  const size_t start = url.find("://") + 3;
  std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  authority.remove_prefix(authority.rfind('@') + 1);
  return authority;
}

// The host as the address writes it, brackets included. GLib's host is no guide here: it maps a
// Unicode name to its xn-- form on the way.
std::string_view written_host(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whatever follows the host: nothing, or ":" and a port of 0 to 65535 (an empty one means the
// scheme's own).
bool is_plain_port(std::string_view rest) {
  if (rest.empty()) return true;
  if (rest.front() != ':') return false;
  const std::string_view port = rest.substr(1);
  if (port.empty()) return true;
  return all_digits(port) && (port.size() < 5 || (port.size() == 5 && port <= "65535"));
}

// A resolver takes a name that ends in a number for an IPv4 address in one of its old forms:
// "0177.0.0.1", "2130706433", "0x7f.1" and "127.1" all name 127.0.0.1, and "0" names 0.0.0.0.
bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const std::string_view last = host.substr(host.rfind('.') + 1);
  return all_digits(last) || (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'));
}

// Four decimal numbers of 0 to 255 without leading zeros: the only form read the same everywhere.
bool is_dotted_quad(std::string_view host) {
  for (int part = 0; part < 4; ++part) {
    const size_t dot = host.find('.');
    if ((dot == std::string_view::npos) != (part == 3)) return false;
    const std::string_view number = host.substr(0, dot);
    if (!all_digits(number) || number.size() > 3 || (number.size() > 1 && number[0] == '0') ||
        std::stoi(std::string(number)) > 255)
      return false;
    host.remove_prefix(dot == std::string_view::npos ? host.size() : dot + 1);
  }
  return true;
}

// A host must be the host contacted. A resolver or an IDNA step reads "%2e", a full-width dot or
// a zero-width space as something other than the text shown, so a name is ASCII letters, digits,
// "-" and "." only (an internationalised name in its xn-- form), and an IPv6 literal carries no
// zone, which would bring "%" back in. A name that ends in a number is an IPv4 address, so it has
// to be written as one.
bool is_plain_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string address(host.substr(1, host.size() - 2));
    return address.find(':') != std::string::npos &&
           address.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos &&
           g_hostname_is_ip_address(address.c_str());
  }
  if (host.empty() || host.size() > kMaxHostLength ||
      host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") !=
          std::string_view::npos)
    return false;
  return !ends_in_number(host) || is_dotted_quad(host);
}

}  // namespace

std::optional<UrlFault> plain_http_url_fault(std::string_view url) {
  if (url.size() > kMaxAddressLength) return UrlFault::too_long;
  if (util::holds_control_or_white_space(url)) return UrlFault::control_or_white_space;
  const size_t separator = url.find("://");
  if (separator == std::string_view::npos) return UrlFault::scheme;
  const std::string_view written_scheme = url.substr(0, separator);
  if (!util::equals_ascii_case_insensitive(written_scheme, "http") &&
      !util::equals_ascii_case_insensitive(written_scheme, "https"))
    return UrlFault::scheme;
  // Judged as written, before parsing, so that a refusal names the host or the port rather than
  // the parse. "https:///api" names no host, whatever a lenient parser makes of it.
  const std::string_view authority = written_authority(url);
  const std::string_view host = written_host(authority);
  if (!is_plain_host(host)) return UrlFault::host;
  if (!is_plain_port(authority.substr(host.size()))) return UrlFault::port;
  const auto parts = split_url(std::string(url));
  if (!parts || !parts->scheme) return UrlFault::malformed;
  if (!parts->host || !*parts->host.get()) return UrlFault::host;
  if (parts->user || parts->password || parts->auth_params) return UrlFault::user_info;
  return std::nullopt;
}

bool is_plain_http_url(std::string_view url) {
  return !plain_http_url_fault(url);
}

std::optional<UrlFault> adoptable_backend_url_fault(std::string_view url) {
  if (url.substr(0, 8) != "https://") return UrlFault::scheme;
  return plain_http_url_fault(url);
}

bool is_adoptable_backend_url(std::string_view url) {
  return !adoptable_backend_url_fault(url);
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
