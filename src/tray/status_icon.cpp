#include "tray/status_icon.hpp"

#include <png.h>

#include <cstring>
#include <memory>
#include <vector>

#include "context/context.hpp"
#include "platform/atomic_file.hpp"

namespace korvane::tray {

namespace {

// Tray images are small; a header claiming more than this is not one of ours and would only
// cost memory.
constexpr uint64_t kMaxPixels = uint64_t{4096} * 4096;

}  // namespace

const char* tray_icon_file(config::ScanStatus status) {
  switch (status) {
    case config::ScanStatus::Ok: return "tray-ok.png";
    case config::ScanStatus::Warning: return "tray-warning.png";
    case config::ScanStatus::Critical: return "tray-critical.png";
  }
  return "tray-ok.png";
}

shell::RgbaImage fallback_tray_icon() {
  shell::RgbaImage image;
  image.width = 16;
  image.height = 16;
  image.pixels.assign(size_t{16} * 16 * 4, 0);
  return image;
}

namespace {

struct MemoryReader {
  std::string_view bytes;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (n > reader->bytes.size()) png_error(png, "truncated");
  std::memcpy(out, reader->bytes.data(), n);
  reader->bytes.remove_prefix(n);
}

// Nothing is printed: a bad file only gives the fallback image.
void quiet_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void quiet_warning(png_structp, png_const_charp) {}

}  // namespace

// The low-level reader with no gamma or colour handling asked for: the samples stay as stored,
// whatever gAMA, cHRM, sRGB or iCCP chunks say (the simplified reader would convert them).
std::optional<shell::RgbaImage> decode_png(std::string_view bytes) {
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  MemoryReader reader{bytes};
  // Changed only through this pointer after setjmp, so a longjmp out of libpng leaves nothing
  // in an indeterminate state.
  struct Decoded {
    shell::RgbaImage image;
    std::vector<png_bytep> rows;
  };
  const auto decoded = std::make_unique<Decoded>();
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_info(png, info);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels == 0 || pixels > kMaxPixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  const int color_type = png_get_color_type(png, info);
  // To 8-bit RGBA: palette and low-depth gray expanded, transparency chunk to alpha, 16-bit
  // samples scaled, gray copied to the three channels, opaque alpha added where there is none.
  png_set_expand(png);
  png_set_scale_16(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t{width} * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  auto& out = decoded->image;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(pixels) * 4);
  decoded->rows.resize(height);
  for (uint32_t y = 0; y < height; ++y) decoded->rows[y] = out.pixels.data() + size_t{y} * width * 4;
  png_read_image(png, decoded->rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return std::move(out);
}

shell::RgbaImage load_tray_icon(const shell::App& app, config::ScanStatus status) {
  const auto& resources = app.resource_dir();
  // An empty directory is an unresolved one: a relative path would read from wherever we run.
  if (resources.empty()) return fallback_tray_icon();
  auto bytes = platform::read_file(resources / "icons" / tray_icon_file(status), kMaxTrayIconBytes);
  if (!bytes) return fallback_tray_icon();
  auto image = decode_png(*bytes);
  return image ? std::move(*image) : fallback_tray_icon();
}

util::Status update_tray_icon(const shell::App& app, config::ScanStatus status) {
  auto tray = app.tray_by_id(context::kTrayId);
  if (!tray) return {};
  return tray->set_icon(load_tray_icon(app, status), /*as_template=*/false);
}

}  // namespace korvane::tray
