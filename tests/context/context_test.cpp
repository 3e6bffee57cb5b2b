/*
 * Checks the application context built from the embedded assets: identity and package data, the
 * content security policy and the tray. It also checks that the icons match the PNG files in the
 * source tree, along with the updater settings and the command grants both pages use. It further
 * tests parse_semver and build_on_thread, which runs a builder on a new thread with a requested
 * stack size. build_on_thread reports a thrown error or a thread that cannot be created, and
 * context_or_exit turns either failure into exit code 101.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/context.hpp"
#include "korvane/build_settings.hpp"
#include "shell/facility_grants.hpp"

namespace korvane {
namespace {

using context::build_app_context;
using context::BuildFailure;

// Uses libpng's simplified API. Reading the header fills in width and height. Choosing RGBA output
// then makes PNG_IMAGE_SIZE four bytes per pixel, and a row stride of 0 asks for tightly packed
// rows.
std::vector<uint8_t> decode_png(const std::string& path, uint32_t& w, uint32_t& h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) << path;
  w = image.width;
  h = image.height;
  return px;
}

void expect_image_of_file(const shell::RgbaView& view, const std::string& file) {
  uint32_t w = 0, h = 0;
  auto px = decode_png(std::string(build::kSourceDir) + "/" + file, w, h);
  ASSERT_EQ(view.width, 32u);
  ASSERT_EQ(view.height, 32u);
  ASSERT_EQ(w, 32u);
  ASSERT_EQ(h, 32u);
  ASSERT_NE(view.pixels, nullptr);
  // 32 × 32 pixels × 4 bytes is 4096, so the whole image is compared byte for byte.
  EXPECT_EQ(0, std::memcmp(view.pixels, px.data(), 4096)) << file;
}

class AppContextTest : public ::testing::Test {
 protected:
  // Each test gets a fresh context built from the real embedded table.
  shell::AppContext ctx = build_app_context(context::embedded_assets());
};

TEST_F(AppContextTest, IdentityAndPackage) {
  EXPECT_EQ(ctx.product_name, "Korvane");
  EXPECT_EQ(ctx.version, build::kVersion);
  EXPECT_EQ(ctx.identifier, "vn.korvane.agent");
  EXPECT_EQ(ctx.package.name, "Korvane");
  EXPECT_EQ(ctx.package.version.major, 0u);
  EXPECT_EQ(ctx.package.version.minor, 1u);
  EXPECT_EQ(ctx.package.version.patch, 5u);
  EXPECT_EQ(ctx.package.authors, "Korvane");
  EXPECT_EQ(ctx.package.description, "Korvane desktop agent \xE2\x80\x94 privacy-first software inventory");
  EXPECT_EQ(ctx.package.package_name, "korvane-agent");
}

TEST_F(AppContextTest, PolicyIsSixDirectivesWithTheBackendOriginInConnectSrc) {
  const std::string origin = build::kDefaultBackend;
  EXPECT_EQ(ctx.content_security_policy,
            "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "connect-src 'self' " +
                origin + "; font-src 'self' data:");
  EXPECT_EQ(origin.rfind("https://", 0), 0u);
  EXPECT_EQ(origin.find('/', 8), std::string::npos) << "an origin: no path, no closing slash";
}

TEST_F(AppContextTest, TrayDeclaration) {
  EXPECT_EQ(ctx.tray.id, "main");
  EXPECT_TRUE(ctx.tray.icon_as_template);
  EXPECT_TRUE(ctx.tray.menu_on_left_click);
  EXPECT_FALSE(ctx.tray.title.has_value());
  EXPECT_EQ(ctx.tray.tooltip, std::optional<std::string>("Korvane"));
}

TEST_F(AppContextTest, EmbeddedImagesAreTheDecodedIconFiles) {
  expect_image_of_file(ctx.window_icon, "icons/32x32.png");
  expect_image_of_file(ctx.tray.icon, "icons/tray-ok.png");
  // Marked as a template, but a status-notifier host draws it in its own colours, which must
  // read on any panel (the tray artwork test): not white alone, and not blank.
  size_t drawn = 0, white = 0;
  // Counts the pixels that are not fully transparent and, among those, the pure white ones; at
  // least one drawn pixel must have a colour other than white.
  for (size_t i = 0; i < 32 * 32; ++i) {
    const uint8_t* p = ctx.tray.icon.pixels + i * 4;
    if (p[3] == 0) continue;
    ++drawn;
    if (p[0] == 255 && p[1] == 255 && p[2] == 255) ++white;
  }
  EXPECT_GT(drawn, 0u);
  EXPECT_LT(white, drawn);
}

TEST_F(AppContextTest, UpdaterSectionPointsAtTheDefaultBackend) {
  ASSERT_EQ(ctx.plugin_config.size(), 1u);
  EXPECT_EQ(ctx.plugin_config[0].first, "updater");
  const auto updater = nlohmann::json::parse(ctx.plugin_config[0].second);
  EXPECT_EQ(updater,
            nlohmann::json({
                {"active", true},
                {"dialog", false},
                {"endpoints", {std::string(build::kDefaultBackend) + "/{{target}}/{{arch}}/{{current_version}}"}},
                {"pubkey", ""},
            }));
}

TEST_F(AppContextTest, AssetTableIsTheOneGiven) {
  // Equal pointers show that the context refers to the given table's entries rather than to some
  // other array.
  EXPECT_EQ(ctx.assets.entries, context::embedded_assets().entries);
  EXPECT_EQ(ctx.assets.count, context::embedded_assets().count);
  shell::AssetTable empty;
  EXPECT_EQ(build_app_context(empty).assets.count, 0u);
}

bool granted(const std::vector<shell::Grant>& grants, const std::string& command, const std::string& label) {
  // Always passes app_origin as true, as for a page served by the app itself.
  return shell::facility_allowed(grants, command, label, /*app_origin=*/true);
}

TEST_F(AppContextTest, GrantsAreOnePerCommandForBothWindowsFromLocalContent) {
  std::set<std::string> commands;
  for (const auto& g : ctx.grants) {
    // The second member returned by insert is false when the command is already in the set.
    EXPECT_TRUE(commands.insert(g.command).second) << "listed twice: " << g.command;
    EXPECT_EQ(g.windows, (std::vector<std::string>{"consent", "main"})) << g.command;
    EXPECT_TRUE(g.local_only) << g.command;
    const auto colon = g.command.find(':');
    // A command is a non-empty prefix, one colon and a non-empty name, with no second colon.
    EXPECT_TRUE(colon != std::string::npos && colon > 0 && colon + 1 < g.command.size() &&
                g.command.find(':', colon + 1) == std::string::npos)
        << g.command;
  }
  // 116 distinct commands, the same count that build_on_large_stack must give.
  EXPECT_EQ(commands.size(), 116u);
}

TEST_F(AppContextTest, GrantsAllowWhatThePagesNeedAndNothingThatMovesOrRunsThings) {
  const char* allowed[] = {"window:close",
                           "window:hide",
                           "window:show",
                           "window:set_focus",
                           "event:listen",
                           "event:emit",
                           "event:unlisten",
                           "os:platform",
                           "os:version",
                           "shell:open",
                           "tray:set_icon",
                           "webview:create_webview_window",
                           "window:internal_toggle_maximize",
                           "app:version"};
  const char* refused[] = {"window:minimize",
                           "window:set_size",
                           "window:set_title",
                           "window:set_position",
                           "window:maximize",
                           "window:set_decorations",
                           "window:start_dragging",
                           "os:arch",
                           "os:hostname",
                           "os:locale",
                           "shell:execute",
                           "shell:spawn",
                           "shell:kill",
                           "get_org_config",
                           "window",
                           ""};
  // Both pages get the same answers. Names without a colon, such as "window" or "get_org_config",
  // match no grant.
  for (const char* label : {"main", "consent"}) {
    for (const char* c : allowed) EXPECT_TRUE(granted(ctx.grants, c, label)) << label << " " << c;
    for (const char* c : refused) EXPECT_FALSE(granted(ctx.grants, c, label)) << label << " " << c;
  }
  // Labels must match exactly, so a different letter case, a trailing space or an empty label is
  // refused.
  for (const char* label : {"settings", "Main", "main ", ""}) {
    EXPECT_FALSE(granted(ctx.grants, "window:close", label)) << "label '" << label << "'";
    EXPECT_FALSE(granted(ctx.grants, "event:listen", label)) << "label '" << label << "'";
  }
}

TEST(ParseSemver, AcceptsOnlyThreePlainNumbers) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t major, minor, patch;
  };
  // Only three plain decimal numbers are accepted. The largest uint64_t is accepted, and one more
  // than that overflows. Leading zeros, pre-release or build suffixes, a "v", a leading space, and
  // missing or extra parts are all rejected.
  const Case cases[] = {
      {"0.1.5", true, 0, 1, 5},
      {"10.20.30", true, 10, 20, 30},
      {"18446744073709551615.0.0", true, std::numeric_limits<uint64_t>::max(), 0, 0},
      {"18446744073709551616.0.0", false},
      {"01.1.5", false},
      {"0.01.5", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"1.2.3-beta.1", false},
      {"1.2.3+build", false},
      {"1..3", false},
      {"v1.2.3", false},
      {" 1.2.3", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = context::parse_semver(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
  }
}

TEST(BuildOnThread, RunsOnANamedThreadWithTheStackAsked) {
  size_t stack = 0;
  char name[32] = {};
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  auto built = context::build_on_thread(
      [&] {
        pthread_attr_t attr;
        // pthread_getattr_np reports the running thread's actual stack size, and
        // pthread_getname_np reads back the name the builder thread was given.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &stack);
          pthread_attr_destroy(&attr);
        }
        pthread_getname_np(pthread_self(), name, sizeof name);
        other_thread = !pthread_equal(pthread_self(), caller);
        return build_app_context(context::embedded_assets());
      },
      context::kContextStackBytes);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->identifier, "vn.korvane.agent");
  EXPECT_TRUE(other_thread);
  // 8'388'608 bytes is 8 MiB, the smallest stack the test accepts.
  EXPECT_GE(stack, size_t{8388608});
  EXPECT_STREQ(name, "app-context");
}

TEST(BuildOnThread, ReportsAFailingBuilderAndAThreadThatCannotBeMade) {
  // An exception thrown by the builder comes back as BuilderFailed instead of escaping.
  auto failed = context::build_on_thread([]() -> shell::AppContext { throw std::runtime_error("boom"); },
                                         context::kContextStackBytes);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), BuildFailure::BuilderFailed);

  bool ran = false;
  auto no_thread = context::build_on_thread(
      [&] {
        ran = true;
        return shell::AppContext{};
      },
      std::numeric_limits<size_t>::max() / 2);
  ASSERT_FALSE(no_thread.has_value());
  EXPECT_EQ(no_thread.error(), BuildFailure::ThreadNotCreated);
  EXPECT_FALSE(ran);
}

TEST(ContextOrExitDeathTest, EndsTheProcessWithCode101) {
  // The threadsafe style re-runs the test binary for each death statement, so the child process
  // starts with no threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process must end with exit code 101 and write a message matching this pattern to stderr.
  EXPECT_EXIT(context::context_or_exit(tl::unexpected(BuildFailure::BuilderFailed)), ::testing::ExitedWithCode(101),
              "the generated application context failed during creation");
  EXPECT_EXIT(context::context_or_exit(tl::unexpected(BuildFailure::ThreadNotCreated)), ::testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack");
}

TEST(BuildOnLargeStack, GivesTheEmbeddedContext) {
  const auto ctx = context::build_on_large_stack();
  EXPECT_EQ(ctx.assets.entries, context::embedded_assets().entries);
  EXPECT_EQ(ctx.grants.size(), 116u);
}

}  // namespace
}  // namespace korvane
