#pragma once
#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace korvane::platform {

// Returns the user's home directory: HOME when set and not empty, else the user database's.
util::Result<std::filesystem::path> home_dir();

// Returns the per-user application data directory for a bundle identifier, without creating it:
// macOS "~/Library/Application Support/<id>"; elsewhere "$XDG_DATA_HOME/<id>" when XDG_DATA_HOME is
// an absolute path, else "~/.local/share/<id>".
util::Result<std::filesystem::path> app_data_dir(const std::string& bundle_id);

}  // namespace korvane::platform
