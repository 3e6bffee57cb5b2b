/*
 * Finds the user's home and per-user data directories from environment variables, falling back to
 * the password database; nothing is created on disk.
 */
#include "platform/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace korvane::platform {

util::Result<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when no limit is defined, and 16384 bytes is used then; if getpwuid_r fails
  // or finds nothing, the call ends in the failure below.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return util::fail("could not determine the home directory");
}

util::Result<std::filesystem::path> app_data_dir(const std::string& bundle_id) {
#ifdef __APPLE__
  auto home = home_dir();
  if (!home) return util::fail(home.error());
  return *home / "Library" / "Application Support" / bundle_id;
#else
  // XDG_DATA_HOME is used only when it starts with '/'; an empty or relative value falls back to
  // the home directory.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::filesystem::path(x) / bundle_id;
  auto home = home_dir();
  if (!home) return util::fail(home.error());
  return *home / ".local" / "share" / bundle_id;
#endif
}

}  // namespace korvane::platform
