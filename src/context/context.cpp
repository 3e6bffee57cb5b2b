/*
 * Assembles the application context from build settings: product identity, package information
 * parsed from the build version, the content security policy, the tray setup, the updater plugin
 * configuration, the embedded icons and assets, and the window grants. The version is parsed at
 * compile time, so a malformed build version stops the build instead of reaching start-up.
 */
#include "context/context.hpp"

#include <nlohmann/json.hpp>

#include "context/embedded.hpp"
#include "korvane/build_settings.hpp"

namespace korvane::context {

namespace {

constexpr std::string_view kBackendOrigin = build::kDefaultBackend;
constexpr auto kVersion = parse_semver(build::kVersion);
// This check guarantees that the dereference of kVersion in build_app_context never meets an empty
// optional.
static_assert(kVersion.has_value(), "KORVANE_VERSION must be MAJOR.MINOR.PATCH");

std::string updater_config(std::string_view backend_origin) {
  // ordered_json keeps the keys in the order written when dumped. The {{target}}, {{arch}} and
  // {{current_version}} placeholders stay literal for the updater to fill in.
  nlohmann::ordered_json updater = {
      {"active", true},
      {"dialog", false},
      {"endpoints", {std::string(backend_origin) + "/{{target}}/{{arch}}/{{current_version}}"}},
      {"pubkey", ""},
  };
  return updater.dump();
}

}  // namespace

std::string content_security_policy(std::string_view backend_origin) {
  std::string csp =
      "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
      "connect-src 'self' ";
  // The backend origin is added only to connect-src, after 'self'. Every other directive stays
  // fixed.
  csp += backend_origin;
  csp += "; font-src 'self' data:";
  return csp;
}

const shell::AssetTable& embedded_assets() {
  return embedded::kAssets;
}

shell::AppContext build_app_context(const shell::AssetTable& assets) {
  shell::AppContext ctx;
  ctx.product_name = kProductName;
  ctx.version = build::kVersion;
  ctx.identifier = build::kBundleId;
  ctx.package = shell::PackageInfo{
      kProductName,    *kVersion, "Korvane", "Korvane desktop agent \u2014 privacy-first software inventory",
      "korvane-agent",
  };
  ctx.content_security_policy = content_security_policy(kBackendOrigin);
  ctx.tray.id = kTrayId;
  ctx.tray.icon = embedded::kTrayIcon;
  ctx.tray.icon_as_template = true;
  ctx.tray.menu_on_left_click = true;
  ctx.tray.title = std::nullopt;
  ctx.tray.tooltip = kProductName;
  ctx.plugin_config = {{"updater", updater_config(kBackendOrigin)}};
  ctx.window_icon = embedded::kWindowIcon;
  ctx.assets = assets;
  ctx.grants = window_grants();
  return ctx;
}

}  // namespace korvane::context
