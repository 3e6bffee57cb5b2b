#include "shell/gtk/asset_source.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace korvane::shell;
using korvane::shell::gtk::asset_source_for;

std::vector<uint8_t> compress(const std::string& text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

class AssetSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [key, text] : files) blobs.push_back(compress(text));
    for (size_t i = 0; i < files.size(); ++i) entries.push_back({files[i].first, blobs[i].data(), blobs[i].size()});
    // Not a Brotli stream.
    static const uint8_t junk[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
    entries.push_back({"/broken.js", junk, sizeof junk});
    context.content_security_policy = "default-src 'self'; script-src 'self'";
    context.assets = {entries.data(), entries.size()};
  }
  std::vector<std::pair<std::string, std::string>> files = {
      {"/index.html", "<p>main</p>"},     {"/consent.html", "<p>consent</p>"}, {"/assets/main-x.js", "console.log(1)"},
      {"/assets/styles-y.css", "body{}"}, {"/docs/index.html", "<p>docs</p>"}, {"/file name.js", "spaced"},
  };
  std::vector<std::vector<uint8_t>> blobs;
  std::vector<AssetEntry> entries;
  AppContext context;
};

TEST_F(AssetSourceTest, FindsPagesLikeTheLookupRules) {
  auto serve = asset_source_for(context);
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/", "<p>main</p>"},
      {"", "<p>main</p>"},
      {"/index.html", "<p>main</p>"},
      {"/consent", "<p>consent</p>"},
      {"/consent.html", "<p>consent</p>"},
      {"/consent.html/", "<p>consent</p>"},
      {"/docs", "<p>docs</p>"},
      {"/assets/missing-z.js", "<p>main</p>"},  // unknown paths get the main page
      {"/file%20name.js", "spaced"},
  };
  for (const auto& c : cases) {
    auto r = serve(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
  }
}

TEST_F(AssetSourceTest, PolicyOnlyOnHtmlAndMediaTypesByExtension) {
  auto serve = asset_source_for(context);
  auto html = serve("/consent");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->media_type, "text/html; charset=utf-8");
  EXPECT_EQ(html->csp, context.content_security_policy);
  auto js = serve("/assets/main-x.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->media_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(js->csp);
  auto css = serve("/assets/styles-y.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->media_type, "text/css; charset=utf-8");
  EXPECT_FALSE(css->csp);
}

TEST_F(AssetSourceTest, CorruptStreamAndMissingMainPageAreErrors) {
  auto serve = asset_source_for(context);
  auto broken = serve("/broken.js");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().outermost(), "decompress /broken.js");

  AppContext empty;
  auto none = asset_source_for(empty)("/x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().outermost(), "asset not found: /x");
}

}  // namespace
