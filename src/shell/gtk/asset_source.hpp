#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"
#include "util/error.hpp"

namespace korvane::shell::gtk {

// One answer to a page's request for a path of the application's origin.
struct ServedAsset {
  std::string body;
  std::string media_type;
  // Sent as the Content-Security-Policy header; set on HTML documents.
  std::optional<std::string> csp;
};

// Answers a request path ("/index.html", "/", "/assets/x.js").
using AssetSource = std::function<util::Result<ServedAsset>(std::string_view path)>;

// The application's assets as the framework serves them, with the charset of text files.
AssetSource asset_source_for(const AppContext& context);

}  // namespace korvane::shell::gtk
