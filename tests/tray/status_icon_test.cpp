/*
 * Tests that the tray loads each scan level's PNG from the application's resource directory and
 * converts it to 8-bit RGBA, and that update_tray_icon pushes it to the headless backend. Each
 * fixture test first calls build() to make a headless App over a temporary directory, then writes
 * icon files with write_icon before loading or updating. PNGs are made in memory, either through
 * libpng's simplified API (encode_png) or its low-level writer (encode_raw_png) when a bit depth
 * or extra chunk is needed. Failures must all give the same transparent fallback with nothing
 * logged, and updates may come from worker threads while run() is active.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "testing/headless_backend.hpp"
#include "tray/status_icon.hpp"
#include "util/log.hpp"

namespace korvane {
namespace {

using config::ScanStatus;
using shell::RgbaImage;

// Byte i is seed + 7·i, wrapping mod 256, so seeds 1, 2 and 3 give distinct images; for seed 1,
// byte 37 is 260 mod 256 = 4.
RgbaImage pattern(uint32_t w, uint32_t h, uint8_t seed) {
  RgbaImage img{w, h, {}};
  img.pixels.resize(size_t{w} * h * 4);
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<uint8_t>(seed + i * 7);
  return img;
}

std::string encode_png(const RgbaImage& img, uint32_t format = PNG_FORMAT_RGBA) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = img.width;
  image.height = img.height;
  image.format = format;
  png_alloc_size_t size = 0;
  // First call passes a null buffer so libpng only reports the encoded size; the second writes
  // into a buffer of that size.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, img.pixels.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, img.pixels.data(), 0, nullptr));
  // Shrinks to the byte count the second call actually wrote.
  out.resize(size);
  return out;
}

// A headless application whose resources are a temporary directory.
class TrayIconTest : public ::testing::Test {
 protected:
  // Calling build again replaces the previous App; headless is re-pointed at the new backend each
  // time.
  void build(bool with_tray = true) {
    shell::AppOptions options;
    options.config.resource_dir = resources.path();
    if (with_tray) {
      options.context.tray.id = "main";
      // A 2×2 starting image that differs from every test pattern, marked as a template so tests
      // can see update_tray_icon clear the flag.
      options.context.tray.icon = {2, 2, initial_pixels};
      options.context.tray.icon_as_template = true;
      options.context.tray.tooltip = "Korvane";
    }
    auto backend = std::make_unique<shell::HeadlessBackend>();
    // Raw pointer taken before ownership moves into the App; it stays valid only while app holds
    // that App.
    headless = backend.get();
    options.backend = std::move(backend);
    auto built = shell::App::build(with_test_defaults(std::move(options)));
    ASSERT_TRUE(built) << built.error().chain();
    app.emplace(*built);
  }
  void write_icon(const char* name, const std::string& bytes) { resources.write(std::string("icons/") + name, bytes); }
  void write_all_levels() {
    write_icon("tray-ok.png", encode_png(ok));
    write_icon("tray-warning.png", encode_png(warning));
    write_icon("tray-critical.png", encode_png(critical));
  }

  testing::TempDir resources;
  // Sixteen bytes for the 2×2 icon: the first pixel opaque white, the other three all zero.
  const uint8_t initial_pixels[16] = {255, 255, 255, 255};
  // Critical is 20×12 rather than 32×32 so a load that scaled or cropped would not match.
  RgbaImage ok = pattern(32, 32, 1), warning = pattern(32, 32, 2), critical = pattern(20, 12, 3);
  shell::HeadlessBackend* headless = nullptr;
  std::optional<shell::App> app;
};

TEST_F(TrayIconTest, EachLevelLoadsItsOwnFileAtItsOwnSize) {
  build();
  write_all_levels();
  EXPECT_EQ(tray::load_tray_icon(*app, ScanStatus::Ok), ok);
  EXPECT_EQ(tray::load_tray_icon(*app, ScanStatus::Warning), warning);
  EXPECT_EQ(tray::load_tray_icon(*app, ScanStatus::Critical), critical) << "neither scaled nor cropped";
  // A file up to its bound is read, whatever follows the image's end.
  const std::string png = encode_png(ok);
  // Pads the file to exactly kMaxTrayIconBytes, which needs the encoded PNG to be no larger than
  // that bound.
  write_icon("tray-ok.png", png + std::string(tray::kMaxTrayIconBytes - png.size(), '\0'));
  EXPECT_EQ(tray::load_tray_icon(*app, ScanStatus::Ok), ok);
}

// One row of samples as a PNG with no colour-space chunk, at any bit depth and colour type.
std::string encode_raw_png(uint32_t width, int bit_depth, int color_type, const std::vector<uint8_t>& row,
                           const std::function<void(png_structp, png_infop)>& chunks = {}) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports write errors by longjmp to here; the structs are freed and an empty string is
  // returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "encoding failed";
    return {};
  }
  // The lambda captures nothing, so it converts to the C callback; it appends each chunk of output
  // to out via the I/O pointer.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  // Height is fixed at 1, so the single png_write_row below is the whole image.
  png_set_IHDR(png, info, width, 1, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Extra chunks are set after IHDR and before png_write_info so they land in the header section.
  if (chunks) chunks(png, info);
  png_write_info(png, info);
  png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST_F(TrayIconTest, OtherPngFormsArriveAsEightBitRgba) {
  build();
  struct Case {
    const char* what;
    std::string png;
    RgbaImage expected;
  };
  // Expected gray pixels copy the sample into R, G and B with alpha 255; 16-bit samples are
  // big-endian pairs, so 0x8080 becomes 128.
  const Case cases[] = {
      {"8-bit gray",
       encode_png(RgbaImage{3, 1, {0, 128, 255}}, PNG_FORMAT_GRAY),
       {3, 1, {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}}},
      // Without a gamma chunk the samples are sRGB at every depth: 16 bits scale down, unchanged in tone.
      {"16-bit RGBA",
       encode_raw_png(2, 16, PNG_COLOR_TYPE_RGB_ALPHA,
                      {0x80, 0x80, 0x40, 0x40, 0x20, 0x20, 0xC8, 0xC8, 0xFF, 0xFF, 0, 0, 0x10, 0x10, 0xFF, 0xFF}),
       {2, 1, {128, 64, 32, 200, 255, 0, 16, 255}}},
      {"16-bit gray", encode_raw_png(1, 16, PNG_COLOR_TYPE_GRAY, {0x80, 0x80}), {1, 1, {128, 128, 128, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case overwrites the same file, so each load sees only that case's PNG.
    write_icon("tray-ok.png", c.png);
    const RgbaImage img = tray::load_tray_icon(*app, ScanStatus::Ok);
    EXPECT_EQ(img.width, c.expected.width);
    EXPECT_EQ(img.height, c.expected.height);
    EXPECT_EQ(img.pixels, c.expected.pixels);
  }
}

// The images are drawn for the tray as they are: colour-space chunks must not change a sample.
TEST_F(TrayIconTest, ColourSpaceChunksLeaveTheSamplesAsStored) {
  build();
  // Two RGBA pixels, the second with partial alpha 0x7F, so any gamma or gamut conversion would
  // shift at least one byte.
  const std::vector<uint8_t> rgba = {0x80, 0x40, 0x20, 0xC8, 0xFF, 0x00, 0x10, 0x7F};
  const RgbaImage expected{2, 1, rgba};
  const auto linear = [](png_structp p, png_infop i) { png_set_gAMA_fixed(p, i, 100000); };
  const auto dark = [](png_structp p, png_infop i) { png_set_gAMA_fixed(p, i, 22000); };
  const auto wide = [](png_structp p, png_infop i) {
    png_set_gAMA_fixed(p, i, 45455);
    // Primaries of a wide-gamut space, far from sRGB's.
    png_set_cHRM_fixed(p, i, 31270, 32900, 73470, 26530, 11590, 82640, 14660, 5260);
  };
  const auto profile = [](png_structp p, png_infop i) {
    png_set_gAMA_fixed(p, i, 100000);
    // The smallest display profile libpng accepts: a header and an empty tag table.
    static const std::vector<uint8_t> icc = [] {
      std::vector<uint8_t> b(132, 0);
      auto put = [&b](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
      };
      put(0, 132);
      put(8, 0x02100000);
      std::memcpy(&b[12], "mntrRGB XYZ ", 12);
      std::memcpy(&b[36], "acsp", 4);
      put(68, 0x0000F6D6);
      put(72, 0x00010000);
      put(76, 0x0000D32D);
      return b;
    }();
    // The profile name is arbitrary; only the header and empty tag table built above are embedded.
    png_set_iCCP(p, i, "x", PNG_COMPRESSION_TYPE_BASE, icc.data(), static_cast<png_uint_32>(icc.size()));
  };
  struct Case {
    const char* what;
    std::function<void(png_structp, png_infop)> chunks;
  };
  const Case cases[] = {{"linear gamma", linear}, {"gamma 0.22", dark}, {"wide primaries", wide}, {"iCCP", profile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_icon("tray-ok.png", encode_raw_png(2, 8, PNG_COLOR_TYPE_RGB_ALPHA, rgba, c.chunks));
    EXPECT_EQ(tray::load_tray_icon(*app, ScanStatus::Ok), expected);
  }
  // 16-bit samples under a gamma chunk scale down without a change of tone.
  write_icon("tray-ok.png",
             encode_raw_png(1, 16, PNG_COLOR_TYPE_RGB_ALPHA, {0x80, 0x80, 0x40, 0x40, 0x20, 0x20, 0xC8, 0xC8}, linear));
  // Each 16-bit pair 0xNN,0xNN maps to the byte NN, e.g. 0xC8C8 to 200, despite the linear gamma
  // chunk.
  EXPECT_EQ(tray::load_tray_icon(*app, ScanStatus::Ok), (RgbaImage{1, 1, {128, 64, 32, 200}}));
}

TEST_F(TrayIconTest, EveryFailureGivesTheTransparentFallbackSilently) {
  build();
  const std::string good = encode_png(warning);
  // Length is taken from sizeof minus the terminator because the bytes contain embedded zeros.
  static const char kJpeg[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xD9";
  const std::string jpeg(kJpeg, sizeof kJpeg - 1);
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const std::filesystem::path file = resources.path() / "icons" / "tray-warning.png";
  // Cases run in order against one path; those after "a directory" call remove_all first so a
  // leftover directory is cleared.
  const Case cases[] = {
      {"missing", [&] { std::filesystem::remove_all(file); }},
      {"jpeg", [&] { write_icon("tray-warning.png", jpeg); }},
      {"truncated png", [&] { write_icon("tray-warning.png", good.substr(0, good.size() / 2)); }},
      {"png signature only", [&] { write_icon("tray-warning.png", good.substr(0, 8)); }},
      {"empty", [&] { write_icon("tray-warning.png", ""); }},
      {"a directory",
       [&] {
         std::filesystem::remove_all(file);
         std::filesystem::create_directories(file);
       }},
      // A whole PNG, with more after its end than an icon file may hold.
      {"larger than an icon file",
       [&] {
         std::filesystem::remove_all(file);
         // One byte over the bound, while the PNG itself stays intact.
         write_icon("tray-warning.png", good + std::string(tray::kMaxTrayIconBytes + 1 - good.size(), '\0'));
       }},
  };
  std::ostringstream log;
  // Trace level into a string sink, so a message at any level from the loads below would show up
  // in log.
  util::log::init("trace", util::log::Style::Never, std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const RgbaImage img = tray::load_tray_icon(*app, ScanStatus::Warning);
    EXPECT_EQ(img.width, 16u);
    EXPECT_EQ(img.height, 16u);
    // The fallback is 16×16 with all 1024 bytes zero, i.e. fully transparent.
    EXPECT_EQ(img.pixels, std::vector<uint8_t>(1024, 0));
    // An update still succeeds on a bad file and shows the same fallback the load returned.
    EXPECT_TRUE(tray::update_tray_icon(*app, ScanStatus::Warning));
    EXPECT_EQ(headless->tray("main")->icon, img);
  }
  // Resets logging before the check so later tests do not write into this local stream.
  util::log::init("", util::log::Style::Never);
  EXPECT_EQ(log.str(), "");
}

TEST_F(TrayIconTest, UnresolvedResourceDirectoryGivesTheFallback) {
  shell::AppOptions options;  // resource_dir left empty
  options.backend = std::make_unique<shell::HeadlessBackend>();
  auto built = shell::App::build(with_test_defaults(std::move(options)));
  ASSERT_TRUE(built);
  // With no resource directory the load gives the fallback without any file to read.
  EXPECT_EQ(tray::load_tray_icon(*built, ScanStatus::Ok), tray::fallback_tray_icon());
}

TEST_F(TrayIconTest, UpdateReplacesTheImageAsANonTemplateImage) {
  build();
  write_all_levels();
  ASSERT_TRUE(headless->tray("main")->icon_as_template);
  ASSERT_TRUE(tray::update_tray_icon(*app, ScanStatus::Warning));
  auto shown = headless->tray("main");
  EXPECT_EQ(shown->icon, warning);
  EXPECT_FALSE(shown->icon_as_template);
  // Replacing the image leaves the tooltip set in build() untouched.
  EXPECT_EQ(shown->tooltip, std::optional<std::string>("Korvane"));

  std::filesystem::remove(resources.path() / "icons" / "tray-critical.png");
  // A missing file for this level still counts as success and shows the fallback.
  ASSERT_TRUE(tray::update_tray_icon(*app, ScanStatus::Critical));
  EXPECT_EQ(headless->tray("main")->icon, tray::fallback_tray_icon());
  EXPECT_FALSE(headless->tray("main")->icon_as_template);
}

TEST_F(TrayIconTest, BackendFailureIsReturned) {
  build();
  write_all_levels();
  // Makes the backend's set_tray_icon call fail with this message, which must come back as the
  // outermost error.
  headless->fail("set_tray_icon", "status item gone");
  auto s = tray::update_tray_icon(*app, ScanStatus::Ok);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().outermost(), "status item gone");
}

// Opens of files in a directory, seen through inotify.
class OpenWatch {
 public:
  // Non-blocking, so opens() can drain the queue and stop once read reports no more events.
  explicit OpenWatch(const std::filesystem::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // Counts IN_OPEN events queued since construction or the last call; each record is the event
  // header followed by ev->len name bytes.
  size_t opens() const {
    size_t n = 0;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t len = read(fd_, buf, sizeof buf);
      if (len <= 0) return n;
      for (ssize_t off = 0; off < len;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        if (ev->mask & IN_OPEN) ++n;
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

 private:
  int fd_;
};

TEST_F(TrayIconTest, WithoutTheTrayIconUpdateSucceedsAndReadsNothing) {
  build(/*with_tray=*/false);
  write_all_levels();
  OpenWatch watch(resources.path() / "icons");
  ASSERT_TRUE(watch.ok());
  EXPECT_TRUE(tray::update_tray_icon(*app, ScanStatus::Critical));
  EXPECT_EQ(watch.opens(), 0u);
  // rfind with position 0 tests whether call starts with "set_tray_icon".
  for (const auto& call : headless->calls()) EXPECT_EQ(call.rfind("set_tray_icon", 0), std::string::npos) << call;

  // The watch does see a read: the same update with the icon present opens the file.
  build(/*with_tray=*/true);
  EXPECT_TRUE(tray::update_tray_icon(*app, ScanStatus::Critical));
  EXPECT_GE(watch.opens(), 1u);
}

TEST_F(TrayIconTest, UpdatesFromWorkerThreadsReachTheMainThread) {
  build();
  write_all_levels();
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    // Four workers make 25 updates each, cycling the level cast from (t + i) % 3.
    workers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const auto level = static_cast<ScanStatus>((t + i) % 3);
        if (!tray::update_tray_icon(*app, level)) ++failures;
      }
    });
  }
  // Exits the run loop only after all workers finish, so every queued update can be handled by
  // run() first.
  std::thread closer([&] {
    for (auto& w : workers) w.join();
    app->exit(0);
  });
  EXPECT_EQ(app->run(), 0);
  closer.join();
  EXPECT_EQ(failures.load(), 0);
  const auto last = headless->tray("main")->icon;
  // Workers interleave in no fixed order, so the last image may be any of the three levels.
  EXPECT_TRUE(last == ok || last == warning || last == critical);
  EXPECT_FALSE(headless->tray("main")->icon_as_template);
}

}  // namespace
}  // namespace korvane
