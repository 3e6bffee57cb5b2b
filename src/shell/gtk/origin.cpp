/*
 * Builds and checks the addresses of the application's own origin: the app scheme with its host
 * or, in a Debug build with a development server configured, that server's origin. Parsing goes
 * through GLib's g_uri_parse. Scheme and host comparisons ignore ASCII case, while is_app_origin
 * compares the text exactly.
 */
#include "shell/gtk/origin.hpp"

// An optimised build loading its pages from whatever listens on a local port is never wanted.
#if defined(KORVANE_DEV_SERVER_ORIGIN) && defined(NDEBUG)
#error "the page development server's origin is for Debug builds only, not beside NDEBUG"
#endif

#include <glib.h>

#include "platform/glib_ptr.hpp"
#include "util/ascii.hpp"

namespace korvane::shell::gtk {

namespace {

// Copied into a std::string to get a NUL-terminated argument; an unparsable text yields an empty
// pointer.
platform::GUriPtr parse(std::string_view text) {
  std::string s(text);
  return platform::GUriPtr::adopt(g_uri_parse(s.c_str(), G_URI_FLAGS_NONE, nullptr));
}

bool equals_ascii_nocase(const char* a, std::string_view b) {
  return a != nullptr && util::equals_ascii_case_insensitive(a, b);
}

#ifdef KORVANE_DEV_SERVER_ORIGIN
constexpr std::string_view kDevServerOrigin = KORVANE_DEV_SERVER_ORIGIN;
#else
constexpr std::string_view kDevServerOrigin;
#endif

}  // namespace

std::string_view dev_server_origin() {
  return kDevServerOrigin;
}

// Worked: one try or fewer gives 250, two give 500, three give 1000, four give 2000, and five or
// more stop at 4000, because the loop stops doubling once the cap is reached.
int dev_server_retry_ms(int failed_tries) {
  constexpr int kFirst = 250, kMost = 4000;
  int ms = kFirst;
  for (int i = 1; i < failed_tries && ms < kMost; ++i) ms *= 2;
  return ms < kMost ? ms : kMost;
}

std::string app_origin() {
  if (!kDevServerOrigin.empty()) return std::string(kDevServerOrigin);
  return std::string(kScheme) + "://" + std::string(kHost);
}

std::string app_url(std::string_view path) {
  std::string url = app_origin();
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

bool is_uri_of_origin(std::string_view uri, std::string_view origin) {
  auto u = parse(uri);
  auto o = parse(origin);
  if (!u || !o || g_uri_get_host(o.get()) == nullptr) return false;
  return equals_ascii_nocase(g_uri_get_scheme(u.get()), g_uri_get_scheme(o.get())) &&
         equals_ascii_nocase(g_uri_get_host(u.get()), g_uri_get_host(o.get())) &&
         g_uri_get_port(u.get()) == g_uri_get_port(o.get()) && g_uri_get_userinfo(u.get()) == nullptr;
}

bool is_app_uri(std::string_view uri) {
  return is_uri_of_origin(uri, app_origin());
}

bool is_app_origin(std::string_view origin) {
  return origin == app_origin();
}

std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  auto u = parse(uri);
  if (!u) return {};
  const char* host = g_uri_get_host(u.get());
  if (host == nullptr || *host == '\0') return "null";
  std::string origin = std::string(g_uri_get_scheme(u.get())) + "://" + host;
  if (g_uri_get_port(u.get()) != -1) origin += ":" + std::to_string(g_uri_get_port(u.get()));
  return origin;
}

bool is_openable_externally(std::string_view uri) {
  auto u = parse(uri);
  if (!u) return false;
  const char* scheme = g_uri_get_scheme(u.get());
  // Compared ignoring case, so "HTTPS:" passes too; file and every other scheme fall through to
  // false.
  for (std::string_view allowed : {"http", "https", "mailto", "tel"}) {
    if (equals_ascii_nocase(scheme, allowed)) return true;
  }
  return false;
}

}  // namespace korvane::shell::gtk
