#pragma once
#include <filesystem>

#include "shell/app_context.hpp"
#include "util/error.hpp"

namespace korvane::shell::gtk {

// Writes 8-bit RGBA pixels (not premultiplied, rows from the top) as a PNG file.
util::Status write_png(const std::filesystem::path& file, const RgbaView& image);

}  // namespace korvane::shell::gtk
