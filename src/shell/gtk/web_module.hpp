#pragma once
// The seam between the two halves of the GTK backend. The executable holds the main loop, tray,
// notifications and opener; the web views (windows, scheme handler, bridge, navigation policy,
// web context) live in a module it loads when the first window is created, so that an agent
// without a window maps no WebKit library at all. The module holds no copy of our code: what it
// calls of ours is resolved from the executable, which exports its symbols for it.
#include <filesystem>
#include <memory>
#include <optional>

#include "shell/backend.hpp"
#include "shell/gtk/asset_source.hpp"
#include "util/error.hpp"

namespace korvane::shell::gtk {

// What the executable lends the web views; it outlives them.
struct WebHost {
  BackendEvents* events = nullptr;
  const AppContext* context = nullptr;
  // As GtkBackendOptions::web_data_dir.
  std::optional<std::filesystem::path> web_data_dir;
  AssetSource assets;
};

// The web-view half of the backend, on the main thread only.
class WebViews {
 public:
  virtual ~WebViews() = default;
  virtual util::Result<std::unique_ptr<NativeWindow>> create_window(const WindowConfig& config) = 0;
  // Whether any of its windows is on screen now.
  [[nodiscard]] virtual bool any_visible() const = 0;
  // Ends every window and lets go of the web context; nothing is reported to the framework after.
  virtual void teardown() = 0;
};

// The module's one exported function; the caller owns what it returns.
inline constexpr char kWebViewsEntry[] = "korvane_web_views_new";
using WebViewsEntry = WebViews* (*)(const WebHost& host);

// Loads the module at `module` (it stays loaded for the life of the process) and makes its web
// views. Fails, naming the module, when it is missing, cannot be loaded, needs a symbol the
// process lacks or lacks the entry.
util::Result<std::unique_ptr<WebViews>> load_web_views(const std::filesystem::path& module, const WebHost& host);

}  // namespace korvane::shell::gtk
