#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "inventory/os_license.hpp"

namespace korvane::inventory {

inline constexpr const char* kDefaultsProgram = "/usr/bin/defaults";

struct ScanOptions {
  // Scanned first; the "Applications" folder of HOME follows when HOME is set and valid text.
  std::filesystem::path system_root = "/Applications";
  // When this program does not exist, each bundle's Info.plist is read in-process instead.
  std::string defaults_program = kDefaultsProgram;
  ProbeTools probes;
};

// Takes the inventory of installed application bundles, sorted and classified, with the OS
// judgement.
// Never fails: unreadable items are skipped or get fallback values.
config::ScanResult scan_installed_software(const ScanOptions& options = {});

// Returns the value of a key of a bundle's Info.plist as
// `defaults read <path without .plist> <key>` prints it, trimmed of white space; none when the
// program fails or prints non-UTF-8 or nothing.
// When the program does not exist the file is read in-process with the same value rules.
std::optional<std::string> defaults_read(const std::filesystem::path& plist_path, const std::string& key,
                                         const std::string& program = kDefaultsProgram);

// Classifies an application by its name against the built-in product lists, tried in the order
// free, licensed, attention; a name on none of them is unknown.
config::SoftwareStatus classify_software(std::string_view name);

// Returns the overall level for a count of entries needing attention: 0 is ok, 1 or 2 warning, 3
// or more critical.
config::ScanStatus scan_status_for(uint64_t attention_count);

}  // namespace korvane::inventory
