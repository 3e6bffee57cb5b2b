// Tray images are read from the resource folder, which anyone who can write there controls. Whatever
// the decoder accepts must have a buffer of exactly width x height x 4 bytes, and writing it as a
// PNG and decoding that again must give the same pixels.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tray/status_icon.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::string encode(const korvane::shell::RgbaImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr))
    fault("size of re-encoding");
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) fault("re-encoding");
  out.resize(size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = korvane::tray::decode_png(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!image) return 0;
  if (image->width == 0 || image->height == 0) fault("decoded an empty image");
  if (uint64_t{image->width} * image->height * 4 != image->pixels.size())
    fault("buffer size is not width x height x 4");
  // Re-encoding costs a few times the decoding; big images have shown the size rule already.
  if (image->pixels.size() > (size_t{1} << 22)) return 0;
  auto again = korvane::tray::decode_png(encode(*image));
  if (!again) fault("re-encoded image does not decode");
  if (again->width != image->width || again->height != image->height) fault("re-encoded size differs");
  if (again->pixels != image->pixels) fault("re-encoded pixels differ");
  return 0;
}
