#include "shell/gtk/web_module.hpp"

#include <gmodule.h>

#include <fmt/format.h>

#include "shell/bridge_message.hpp"
#include "shell/gtk/bridge_script.hpp"

namespace korvane::shell::gtk {

namespace {

// Functions of ours that only the module calls, one per source file: referred to here so that
// every program that can load the module links them and exports them to it
// (tests/gtk/module_symbols.sh finds one missing).
[[gnu::used]] const void* const kModuleNeeds[] = {
    reinterpret_cast<const void*>(&parse_bridge_message),
    reinterpret_cast<const void*>(&page_world_script),
};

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
  // Every symbol bound now: one the executable does not export fails here, with its name,
  // instead of ending the process when it is first called.
  std::unique_ptr<GModule, ModuleClose> handle(g_module_open(name.c_str(), G_MODULE_BIND_LOCAL));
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
