/*
 * Checks what the GTK asset source hands the web view from a small Brotli-compressed asset table:
 * the decompressed body, a media type with a UTF-8 charset for text, and the app's content
 * security policy on HTML pages only. compress makes each blob, AssetEntry values point into those
 * blobs, and the context's asset view points at the entries. serve is then called once per path.
 */
#include "shell/gtk/asset_source.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace korvane::shell;
using korvane::shell::gtk::asset_source_for;

std::vector<uint8_t> compress(const std::string& text) {
  // The buffer gets the encoder's worst-case bound plus 16 bytes of slack. size goes in as the
  // capacity and comes back as the written length, so the resize below trims the unused tail.
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  // Quality 5 in text mode. A failed compression is only recorded as a test failure, and the
  // buffer is still returned.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// The lookup itself is the framework's; here: what reaches the web view.
TEST(AssetSource, PolicyOnHtmlOnlyAndUtf8TextTypes) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"/index.html", "<p>chính</p>"},    {"/consent.html", "<p>đồng ý</p>"}, {"/assets/main-x.js", "console.log('ý')"},
      {"/assets/styles-y.css", "body{}"}, {"/icon.png", "\x89PNG"},
  };
  std::vector<std::vector<uint8_t>> blobs;
  std::vector<AssetEntry> entries;
  for (const auto& f : files) blobs.push_back(compress(f.second));
  for (size_t i = 0; i < files.size(); ++i) entries.push_back({files[i].first, blobs[i].data(), blobs[i].size()});
  AppContext context;
  context.content_security_policy = "default-src 'self'; script-src 'self'";
  // The context holds a pointer and a count over entries, and each entry points into blobs, so
  // both vectors must stay alive while serve is used.
  context.assets = {entries.data(), entries.size()};
  auto serve = asset_source_for(context);

  struct Case {
    const char* path;
    const char* body;
    const char* type;
    bool policy;
  } cases[] = {
      {"/", "<p>chính</p>", "text/html; charset=utf-8", true},
      {"/consent", "<p>đồng ý</p>", "text/html; charset=utf-8", true},
      {"/assets/main-x.js", "console.log('ý')", "text/javascript; charset=utf-8", false},
      {"/assets/styles-y.css", "body{}", "text/css; charset=utf-8", false},
      {"/icon.png", "\x89PNG", "image/png", false},
  };
  // "/" and "/consent" name no file of their own; they are expected to be answered from
  // /index.html and /consent.html.
  for (const auto& c : cases) {
    auto r = serve(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
    EXPECT_EQ(r->media_type, c.type) << c.path;
    // Only the two HTML cases carry a policy, and that policy must be the context's text exactly.
    EXPECT_EQ(r->csp.has_value(), c.policy) << c.path;
    if (c.policy) {
      EXPECT_EQ(*r->csp, context.content_security_policy);
    }
  }

  // Nothing to serve: the framework's error reaches the scheme handler.
  auto none = asset_source_for(AppContext{})("/x");
  // A default AppContext has no assets, so even the lookup of "/x" yields an error rather than a
  // body.
  EXPECT_FALSE(none);
}

}  // namespace
