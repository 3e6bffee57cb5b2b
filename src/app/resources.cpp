/*
 * Derives the agent's resource folder and web-view module from the executable's own path, two
 * levels up, so that one rule serves an installed tree and the build tree.
 */
#include "app/app.hpp"
#include "util/process.hpp"

namespace korvane::app {

std::filesystem::path resource_dir_for(const std::filesystem::path& executable) {
  // Example: "/opt/k/bin/agent" gives "/opt/k/share/korvane-agent".
  return executable.parent_path().parent_path() / "share" / "korvane-agent";
}

std::filesystem::path web_module_for(const std::filesystem::path& executable) {
  return executable.parent_path().parent_path() / KORVANE_WEB_MODULE;
}

std::filesystem::path find_resource_dir() {
  auto exe = util::own_executable();
  // When the executable path cannot be had, the result is an empty path and no error is returned.
  return exe ? resource_dir_for(*exe) : std::filesystem::path();
}

std::filesystem::path find_web_module() {
  auto exe = util::own_executable();
  return exe ? web_module_for(*exe) : std::filesystem::path();
}

}  // namespace korvane::app
