#pragma once
#include <string>
#include <string_view>

namespace korvane::shell::gtk {

// The application's own origin: a custom scheme with a host, so pages get a tuple origin that
// 'self' in their policy matches.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kHost = "localhost";

// The origin of the development server that a development build loads its pages from
// (KORVANE_DEV_SERVER); empty in every other build, which never accepts it.
std::string_view dev_server_origin();

// How long a development build waits before it loads a page again that failed because the
// development server did not answer: 250 ms, doubling with each failed try, at most 4 s.
int dev_server_retry_ms(int failed_tries);

// The origin the windows load their pages from and the only one whose pages may use the bridge:
// "app://localhost", or the development server's origin in a development build.
std::string app_origin();
// The address of a path of the application's origin ("/index.html" -> "app://localhost/index.html").
std::string app_url(std::string_view path);

// True when `uri` is an address of `origin` ("scheme://host" or "scheme://host:port"): same
// scheme and host, the same port or none on both, no user information. Anything unparsable is
// foreign.
bool is_uri_of_origin(std::string_view uri, std::string_view origin);

// True when `uri` is an address of the application's own origin.
bool is_app_uri(std::string_view uri);
// True for an origin text as a page reports it ("app://localhost").
bool is_app_origin(std::string_view origin);

// The origin of an address as the page's own code sees it ("app://localhost",
// "http://127.0.0.1:5173"); "null" for an address without a host, empty for none or an unparsable
// one.
std::string origin_of(const char* uri);

// Addresses a page may hand to the desktop's default handler (a new browsing context, a mail
// link): web and mail addresses only, never a local file or another program's scheme.
bool is_openable_externally(std::string_view uri);

}  // namespace korvane::shell::gtk
