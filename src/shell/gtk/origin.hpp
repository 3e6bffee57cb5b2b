#pragma once
#include <string>
#include <string_view>

namespace korvane::shell::gtk {

// The application's own origin: a custom scheme with a host, so pages get a tuple origin that
// 'self' in their policy matches.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kHost = "localhost";

// "app://localhost"
std::string app_origin();
// The address of a path of the application's origin ("/index.html" -> "app://localhost/index.html").
std::string app_url(std::string_view path);

// True when `uri` is an address of the application's own origin (same scheme, host and no
// port). Anything unparsable is foreign.
bool is_app_uri(std::string_view uri);
// True for an origin text as a page reports it ("app://localhost").
bool is_app_origin(std::string_view origin);

// Addresses a page may hand to the desktop's default handler (a new browsing context, a mail
// link): web and mail addresses only, never a local file or another program's scheme.
bool is_openable_externally(std::string_view uri);

}  // namespace korvane::shell::gtk
