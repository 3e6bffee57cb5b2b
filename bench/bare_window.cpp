// The baseline of the start-up and memory figures: one GTK window with a WebKitGTK view loading one
// static page from a custom scheme, nothing else. The page's script sets its text and, two
// animation frames later, posts "painted"; the window then prints how long after the harness's
// exec that was (KORVANE_BENCH_T0_NS, CLOCK_MONOTONIC) as "self_painted_ms=N". The harness itself
// measures by watching the screen, the same way as for the agent.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// The page pulls /page.css and /page.js, the two other paths serve() answers. The script is
// deferred, so it runs after #root exists.
constexpr char kPage[] = R"(<!doctype html>
<html lang="vi"><head><meta charset="utf-8"><title>Bare</title>
<link rel="stylesheet" href="/page.css"><script src="/page.js" defer></script></head>
<body><main id="root"></main></body></html>
)";

constexpr char kStyle[] = R"(body { margin: 0; font-family: sans-serif; background: #ffffff; color: #111111; }
main { padding: 24px; } h1 { font-size: 20px; } p { font-size: 14px; line-height: 1.5; }
)";

// The text comes from script, as in the agent's pages.
constexpr char kScript[] = R"(const root = document.getElementById('root');
const h = document.createElement('h1');
h.textContent = 'Thông báo Quản lý Phần mềm';
const p = document.createElement('p');
p.textContent = 'Ứng dụng này ghi lại danh sách phần mềm đã cài trên máy để bộ phận CNTT quản lý bản quyền.';
root.append(h, p);
requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.painted.postMessage('painted')));
)";

// Returns milliseconds since the nanosecond stamp in KORVANE_BENCH_T0_NS, or -1 when the variable
// is unset. Both stamps are CLOCK_MONOTONIC; for example, t0 of 5000000000 and now of 5250000000
// ns gives 250.0.
double ms_since_t0() {
  const char* t0 = std::getenv("KORVANE_BENCH_T0_NS");
  if (!t0) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const double now_ns = static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
  return (now_ns - std::strtod(t0, nullptr)) / 1e6;
}

// Answers the "app" scheme from the three constant strings; any other path ends with
// G_IO_ERROR_NOT_FOUND.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const char* body = nullptr;
  const char* type = nullptr;
  if (path == "/" || path == "/index.html") {
    body = kPage;
    type = "text/html";
  } else if (path == "/page.css") {
    body = kStyle;
    type = "text/css";
  } else if (path == "/page.js") {
    body = kScript;
    type = "text/javascript";
  }
  if (!body) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // The stream reads the static arrays in place with no destroy function, which holds because they
  // live as long as the program. Lengths come from strlen, so a body must not contain a NUL.
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(std::strlen(body)), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  // Only the HTML document carries the policy. It admits scripts and styles from the page's own
  // origin only, which is why the text is written by /page.js rather than inline.
  if (std::strcmp(type, "text/html") == 0)
    soup_message_headers_append(headers, "Content-Security-Policy",
                                "default-src 'self'; style-src 'self'; script-src 'self'");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Prints -1.0 when the program was started without the harness's variable.
void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::printf("self_painted_ms=%.1f\n", ms_since_t0());
  std::fflush(stdout);
}

// Returning FALSE leaves the failure to the view's other handlers; this only logs it.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  std::fprintf(stderr, "load of %s failed: %s\n", uri, error->message);
  return FALSE;
}

// Ends the main loop, so a crashed page makes the program exit instead of leaving an empty window
// up.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "web process ended (%d)\n", static_cast<int>(reason));
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal detail and the registered handler name must both match
  // window.webkit.messageHandlers.painted in kScript, or the message never arrives.
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "painted");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_widget_set_size_request(window, 600, 700);
  // With a fixed 600 by 700 size that cannot be resized, the window covers the same area of the
  // screen on every run.
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // The context and content manager are construct-time properties, so they are passed here rather
  // than set afterwards.
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  // The load starts before the window is shown; the page can only paint once show_all has mapped
  // it.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
