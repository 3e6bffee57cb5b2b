#include <system_error>

#include "app/app.hpp"

namespace korvane::app {

std::filesystem::path resource_dir_for(const std::filesystem::path& executable) {
  return executable.parent_path().parent_path() / "share" / "korvane-agent";
}

std::filesystem::path web_module_for(const std::filesystem::path& executable) {
  return executable.parent_path().parent_path() / KORVANE_WEB_MODULE;
}

std::filesystem::path find_resource_dir() {
  std::error_code ec;
  // The executable itself, with every link resolved, so a link to it elsewhere still finds them.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return resource_dir_for(exe);
}

std::filesystem::path find_web_module() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return web_module_for(exe);
}

}  // namespace korvane::app
