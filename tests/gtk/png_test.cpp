/*
 * Checks write_png. It writes a small image, reads it back through libpng's simplified API and
 * compares the bytes, then checks the errors for an empty image and for a folder that does not
 * exist.
 */
#include "shell/gtk/png.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using korvane::shell::RgbaView;
using korvane::shell::gtk::write_png;

TEST(Png, WritesPixelsThatReadBackUnchanged) {
  korvane::testing::TempDir dir;
  // Uneven size and partial alpha: straight (not premultiplied) values must survive.
  const uint32_t w = 5, h = 3;
  std::vector<uint8_t> pixels(w * h * 4);
  // Values wrap modulo 256; for example i = 7 gives 7·37+11 = 270, stored as 14, so many distinct
  // alpha levels appear.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 + 11);
  auto file = dir.path() / "icon.png";
  ASSERT_TRUE(write_png(file, RgbaView{w, h, pixels.data()}));

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str()));
  // Setting the format before finish_read makes libpng convert whatever was stored into 8-bit
  // RGBA, and PNG_IMAGE_SIZE then sizes the buffer for that format.
  image.format = PNG_FORMAT_RGBA;
  ASSERT_EQ(image.width, w);
  ASSERT_EQ(image.height, h);
  std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
  EXPECT_EQ(back, pixels);
}

TEST(Png, RefusesEmptyImagesAndReportsUnwritablePlaces) {
  korvane::testing::TempDir dir;
  auto empty = write_png(dir.path() / "a.png", RgbaView{0, 0, nullptr});
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().outermost().find("empty image"), std::string::npos);

  uint8_t px[4] = {1, 2, 3, 4};
  auto nowhere = dir.path() / "missing" / "b.png";
  auto failed = write_png(nowhere, RgbaView{1, 1, px});
  ASSERT_FALSE(failed);
  // rfind at position 0 tests that the message starts with "write " and the path.
  EXPECT_EQ(failed.error().outermost().rfind("write " + nowhere.string(), 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(nowhere));
}

}  // namespace
