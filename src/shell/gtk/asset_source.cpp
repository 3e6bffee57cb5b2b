#include "shell/gtk/asset_source.hpp"

#include "shell/assets.hpp"

namespace korvane::shell::gtk {

AssetSource asset_source_for(const AppContext& context) {
  AssetTable table = context.assets;
  std::string csp = context.content_security_policy;
  return [table, csp](std::string_view path) -> util::Result<ServedAsset> {
    KORVANE_TRY(answer, serve_asset(table, path, csp));
    // The embedded text files are UTF-8; saying so keeps a script or stylesheet without a
    // charset of its own from being read in another encoding.
    std::string type = std::move(answer.mime_type);
    if (type == "text/html" || type == "text/javascript" || type == "text/css") type += "; charset=utf-8";
    return ServedAsset{std::move(answer.body), std::move(type), std::move(answer.content_security_policy)};
  };
}

}  // namespace korvane::shell::gtk
