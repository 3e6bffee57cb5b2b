#include "shell/gtk/web_module.hpp"

#include <gmodule.h>

#include <fmt/format.h>

namespace korvane::shell::gtk {

namespace {

struct ModuleClose {
  void operator()(GModule* m) const { g_module_close(m); }
};

}  // namespace

util::Result<std::unique_ptr<WebViews>> load_web_views(const std::filesystem::path& module, const WebHost& host) {
  const std::string name = module.string();
  auto failed = [&](const std::string& why) {
    return util::fail(fmt::format("cannot load the web view module {}: {}", name, why));
  };
  if (name.empty()) return failed("no module given");
  // Lazy binding keeps a module built against another WebKit from failing before it is used;
  // local symbols keep its copies of our libraries to itself.
  std::unique_ptr<GModule, ModuleClose> handle(
      g_module_open(name.c_str(), GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL)));
  if (!handle) {
    const char* why = g_module_error();
    return failed(why ? why : "unknown error");
  }
  gpointer symbol = nullptr;
  if (!g_module_symbol(handle.get(), kWebViewsEntry, &symbol) || symbol == nullptr) {
    return failed(fmt::format("it has no {}", kWebViewsEntry));
  }
  // Its windows' handles may outlive anything we could unload it after: it stays for good.
  g_module_make_resident(handle.get());
  (void)handle.release();
  std::unique_ptr<WebViews> views(reinterpret_cast<WebViewsEntry>(symbol)(host));
  if (!views) return failed("it made no web views");
  return views;
}

}  // namespace korvane::shell::gtk
