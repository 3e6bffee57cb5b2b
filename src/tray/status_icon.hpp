#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include "config/records.hpp"
#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::tray {

// A larger image file is not read: a menu-bar icon is a few kilobytes.
inline constexpr size_t kMaxTrayIconBytes = size_t{1} << 20;

// "tray-ok.png", "tray-warning.png" or "tray-critical.png".
const char* tray_icon_file(config::ScanStatus status);

// 16 x 16, every byte 0: what a level shows when its image cannot be had.
shell::RgbaImage fallback_tray_icon();

// PNG bytes into 8-bit RGBA at the image's own size; nullopt when they are not a decodable PNG.
std::optional<shell::RgbaImage> decode_png(std::string_view bytes);

// The image of a level from <resources>/icons/; never fails, silently giving the fallback.
shell::RgbaImage load_tray_icon(const shell::App& app, config::ScanStatus status);

// Replaces the image of the tray icon "main" with the level's, as an ordinary (non-template)
// image. Success without reading any file when there is no such icon; otherwise the framework's
// result of the replacement.
util::Status update_tray_icon(const shell::App& app, config::ScanStatus status);

}  // namespace korvane::tray
