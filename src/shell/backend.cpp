/*
 * Copies an embedded RGBA view into an image that owns its pixels.
 */
#include "shell/backend.hpp"

namespace korvane::shell {

RgbaImage RgbaImage::from_view(const RgbaView& view) {
  RgbaImage image;
  image.width = view.width;
  image.height = view.height;
  if (view.pixels) {
    image.pixels.assign(view.pixels, view.pixels + size_t{view.width} * view.height * 4);
  } else {
    // Without pixels, the image keeps its size but is all zero bytes: transparent black.
    image.pixels.assign(size_t{view.width} * view.height * 4, 0);
  }
  return image;
}

}  // namespace korvane::shell
