// The shipped tray images must read on any panel: light, mid-grey or dark.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "tray/status_icon.hpp"

namespace korvane {
namespace {

struct Rgb {
  double r, g, b;  // 0..255, sRGB
};

double linear(double channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const Rgb& c) {
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(const Rgb& a, const Rgb& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A panel blends the image over its own colour; what shows is the blend, set against the panel.
TEST(TrayArtwork, EachLevelStandsOutOnLightMidGreyAndDarkPanels) {
  // At least this share of the drawn pixels must reach the 3 : 1 asked of graphics, so that the
  // shape stays recognisable on every panel, not just a few stray pixels of it.
  constexpr double kMinShare = 0.4;
  const struct {
    const char* name;
    Rgb colour;
  } panels[] = {{"white", {255, 255, 255}}, {"mid-grey", {128, 128, 128}}, {"near-black", {30, 30, 30}}};
  for (auto status : {config::ScanStatus::Ok, config::ScanStatus::Warning, config::ScanStatus::Critical}) {
    const std::string file = tray::tray_icon_file(status);
    const auto image = tray::decode_png(read(KORVANE_SOURCE_DIR "/icons/" + file));
    ASSERT_TRUE(image) << file;
    EXPECT_EQ(image->width, 32u) << file;
    EXPECT_EQ(image->height, 32u) << file;
    for (const auto& panel : panels) {
      size_t drawn = 0, standing_out = 0;
      for (size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
        const double a = image->pixels[i + 3] / 255.0;
        if (a == 0) continue;
        ++drawn;
        const Rgb shown{image->pixels[i] * a + panel.colour.r * (1 - a),
                        image->pixels[i + 1] * a + panel.colour.g * (1 - a),
                        image->pixels[i + 2] * a + panel.colour.b * (1 - a)};
        if (contrast(shown, panel.colour) >= 3.0) ++standing_out;
      }
      ASSERT_GT(drawn, 0u) << file;
      const double share = static_cast<double>(standing_out) / static_cast<double>(drawn);
      EXPECT_GE(share, kMinShare) << file << " on a " << panel.name << " panel: " << standing_out << " of " << drawn
                                  << " drawn pixels at 3 : 1";
    }
  }
}

}  // namespace
}  // namespace korvane
