/*
 * Encodes an RGBA buffer as a PNG file with libpng's simplified API, refusing empty images.
 */
#include "shell/gtk/png.hpp"

#include <png.h>

#include <cstring>

namespace korvane::shell::gtk {

util::Status write_png(const std::filesystem::path& file, const RgbaView& image) {
  if (image.width == 0 || image.height == 0 || image.pixels == nullptr) {
    return util::fail(fmt::format("write {}: empty image", file.string()));
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  // A row stride of 0 means tightly packed rows of width*4 bytes. On failure the message is copied
  // before png_image_free, and any partial file is removed.
  if (!png_image_write_to_file(&png, file.c_str(), 0, image.pixels, 0, nullptr)) {
    std::string why = png.message;
    png_image_free(&png);
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return util::fail(fmt::format("write {}: {}", file.string(), why));
  }
  return {};
}

}  // namespace korvane::shell::gtk
