// The application's own scheme: every page and file a window loads is served from the asset
// table, each with its media type and, for pages, its Content-Security-Policy header.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/origin.hpp"
#include "shell/gtk/web/web_views.hpp"
#include "util/log.hpp"

namespace korvane::shell::gtk::detail {

namespace {

using util::log::Target;

}  // namespace

// Builds a GIO error with the given code; the "%s" format keeps any percent sign in `message` from
// being read as a format directive.
void WebViewsImpl::finish_with_error(WebKitURISchemeRequest* request, int code, const char* message) {
  platform::GErrorPtr error(g_error_new(G_IO_ERROR, code, "%s", message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Every request is finished, also when serving it throws.
void WebViewsImpl::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  // Set just before each finish call, so the catch below never finishes a request a second time.
  bool finished = false;
  try {
    serve_scheme_request(request, static_cast<WebViewsImpl*>(self), finished);
  } catch (...) {
    util::log_escaped("asset request", util::current_exception_message());
    if (!finished) finish_with_error(request, G_IO_ERROR_FAILED, "the request could not be served");
  }
}

void WebViewsImpl::serve_scheme_request(WebKitURISchemeRequest* request, WebViewsImpl* b, bool& finished) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A request without a URI counts as an empty address and is refused like any other foreign
  // origin.
  if (!is_app_uri(uri ? uri : "")) {
    finished = true;
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "not the application's origin");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A module without an asset source answers every request as a failure, which ends as not found
  // below; a request without a path asks for "/".
  auto served = b->assets_ ? b->assets_(path ? path : "/") : util::Result<ServedAsset>(util::fail("no assets"));
  if (!served) {
    util::log::debug(Target::Lib, "asset request {}: {}", path ? path : "", served.error().chain());
    // The page sees only the outermost message; the full chain goes to the debug log.
    const std::string message = served.error().outermost();
    finished = true;
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, message.c_str());
    return;
  }
  // The body moves to the heap so the GBytes can point at it without copying; its free function
  // deletes the string when the last reference to the bytes is dropped, after this function has
  // returned.
  auto* body = new std::string(std::move(served->body));
  auto bytes = platform::GBytesPtr::adopt(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  auto stream = platform::adopt_object(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response =
      platform::adopt_object(webkit_uri_scheme_response_new(stream.get(), gint64(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->media_type.c_str());
  // These headers carry the Content-Security-Policy, which has no setter of its own, so the media
  // type is repeated here beside it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->media_type.c_str());
  if (served->csp) soup_message_headers_append(headers, "Content-Security-Policy", served->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  finished = true;
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace korvane::shell::gtk::detail
