#pragma once
// What the build embeds into the executable (generated sources, see CMakeLists.txt).
#include "shell/app_context.hpp"

namespace korvane::context::embedded {

// Every file of the page build, one Brotli stream each, keyed "/<path>".
extern const shell::AssetTable kAssets;
// 32 x 32 RGBA: the bundle icon and the first tray image.
extern const shell::RgbaView kWindowIcon;
extern const shell::RgbaView kTrayIcon;

}  // namespace korvane::context::embedded
