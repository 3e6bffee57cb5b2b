#include "tray/status_icon.hpp"

#include <png.h>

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
  image.pixels.assign(16 * 16 * 4, 0);
  return image;
}

std::optional<shell::RgbaImage> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  const uint64_t pixels = uint64_t{image.width} * image.height;
  if (pixels == 0 || pixels > kMaxPixels) {
    png_image_free(&image);
    return std::nullopt;
  }
  // A file without a gamma chunk is sRGB at every depth; libpng would take 16-bit samples as linear.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  image.format = PNG_FORMAT_RGBA;
  shell::RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(static_cast<size_t>(pixels) * 4);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

shell::RgbaImage load_tray_icon(const shell::App& app, config::ScanStatus status) {
  const auto& resources = app.resource_dir();
  // An empty directory is an unresolved one: a relative path would read from wherever we run.
  if (resources.empty()) return fallback_tray_icon();
  auto bytes = platform::read_file(resources / "icons" / tray_icon_file(status));
  if (!bytes) return fallback_tray_icon();
  auto image = decode_png(*bytes);
  return image ? std::move(*image) : fallback_tray_icon();
}

util::Status update_tray_icon(const shell::App& app, config::ScanStatus status) {
  auto tray = app.tray_by_id(kTrayId);
  if (!tray) return {};
  return tray->set_icon(load_tray_icon(app, status), /*as_template=*/false);
}

}  // namespace korvane::tray
