#pragma once
// Shows the agent's overall state on the tray icon: one image per level, read from the
// resources, with a blank image in its place when a file cannot be used.
#include <cstddef>
#include <optional>
#include <string_view>

#include "config/records.hpp"
#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::tray {

// A larger image file is not read: a menu-bar icon is a few kilobytes.
inline constexpr size_t kMaxTrayIconBytes = size_t{1} << 20;

// Returns the image file name of a level: "tray-ok.png", "tray-warning.png" or
// "tray-critical.png".
const char* tray_icon_file(config::ScanStatus status);

// Returns a fully transparent 16 x 16 image (every byte 0), which a level shows when its own image
// cannot be had, so that the icon keeps its place in the tray without showing a wrong level.
shell::RgbaImage fallback_tray_icon();

// Decodes PNG bytes into 8-bit RGBA at the image's own size; returns nullopt when they are not a
// decodable PNG.
std::optional<shell::RgbaImage> decode_png(std::string_view bytes);

// Reads the image of a level from <resources>/icons/. Never fails: a missing or bad file silently
// gives the fallback, since a tray image is no reason to bother the employee.
shell::RgbaImage load_tray_icon(const shell::App& app, config::ScanStatus status);

// Replaces the image of the tray icon "main" with the level's, as an ordinary (non-template)
// image. Success without reading any file when there is no such icon; otherwise the framework's
// result of the replacement.
util::Status update_tray_icon(const shell::App& app, config::ScanStatus status);

}  // namespace korvane::tray
