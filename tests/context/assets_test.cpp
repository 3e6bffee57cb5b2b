/*
 * Checks the embedded page build and serve_asset. Every file of the built UI directory must be in
 * the table with identical bytes after brotli decompression. Pages may refer only to embedded
 * files, and they carry the content security policy. Request paths are percent-decoded and
 * resolved against the table, with /index.html as the fallback. FixtureTable builds small
 * compressed tables for paths the real build lacks, including damaged streams.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "context/context.hpp"
#include "korvane/build_settings.hpp"
#include "shell/assets.hpp"
#include "util/log.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using shell::AssetEntry;
using shell::AssetTable;
using shell::serve_asset;

// The same six directives as the app context's policy, with the default backend origin added to
// connect-src. serve_asset copies it onto HTML answers only.
const std::string kPolicy = std::string(
                                "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; "
                                "script-src 'self'; connect-src 'self' ") +
                            build::kDefaultBackend + "; font-src 'self' data:";

std::string compress(const std::string& text) {
  // BrotliEncoderMaxCompressedSize bounds the output for this input. size goes in as the buffer
  // capacity and comes back as the number of bytes written, so the string is cut to that length.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table built in the test, for paths the page build does not have.
class FixtureTable {
 public:
  // All keys and streams are stored before any entry is made, because entries keep pointers into
  // those strings. A push_back that grows a vector can move the characters of short strings. The
  // view returned by table() stays valid only while this object lives.
  explicit FixtureTable(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [key, text] : files) {
      keys_.push_back(key);
      streams_.push_back(compress(text));
    }
    for (size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back({keys_[i], reinterpret_cast<const uint8_t*>(streams_[i].data()), streams_[i].size()});
    }
  }
  // Replaces an entry's stream with raw bytes (a damaged entry).
  void set_raw(size_t i, std::string bytes) {
    // The new string has its own buffer, so both the entry's pointer and its size must be
    // refreshed.
    streams_[i] = std::move(bytes);
    entries_[i].data = reinterpret_cast<const uint8_t*>(streams_[i].data());
    entries_[i].size = streams_[i].size();
  }
  AssetTable table() const { return {entries_.data(), entries_.size()}; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> streams_;
  std::vector<AssetEntry> entries_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, HoldEveryFileOfThePageBuildWithItsExactBytes) {
  const AssetTable& table = context::embedded_assets();
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(KORVANE_UI_DIST)) {
    if (!e.is_regular_file()) continue;
    // A key is "/" plus the file's path relative to the build root, with forward slashes; for
    // example, consent.html at the root becomes "/consent.html".
    const std::string key = "/" + e.path().lexically_relative(KORVANE_UI_DIST).generic_string();
    on_disk.insert(key);
    const AssetEntry* entry = table.find(key);
    ASSERT_NE(entry, nullptr) << key;
    auto body = shell::brotli_decompress(entry->data, entry->size);
    ASSERT_TRUE(body) << body.error().chain();
    EXPECT_EQ(*body, read_file(e.path())) << key;
  }
  // Matching the count against the files found above catches a table that holds more entries than
  // the build has files.
  EXPECT_EQ(on_disk.size(), table.count);
}

TEST(EmbeddedAssets, DocumentsReferOnlyToEmbeddedFilesAndHoldNoInlineScript) {
  const AssetTable& table = context::embedded_assets();
  // ref captures each double-quoted src or href value. inline_script uses a negative lookahead to
  // match an opening script tag that has no src attribute.
  const std::regex ref(R"re((?:src|href)="([^"]+)")re");
  const std::regex inline_script(R"re(<script(?![^>]*\bsrc=)[^>]*>)re");
  for (const char* doc : {"/index.html", "/consent.html"}) {
    auto r = serve_asset(table, doc, kPolicy);
    ASSERT_TRUE(r) << r.error().chain();
    const std::string& html = r->body;
    size_t refs = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it, ++refs) {
      EXPECT_NE(table.find((*it)[1].str()), nullptr) << doc << " refers to " << (*it)[1];
    }
    EXPECT_GE(refs, 3u) << doc << ": its module, the shared module and the stylesheet";
    EXPECT_FALSE(std::regex_search(html, inline_script)) << doc;
    EXPECT_EQ(html.find("<style"), std::string::npos) << doc;
  }
}

struct ServeCase {
  const char* path;
  const char* key;
};

TEST(ServeAsset, PagesOfTheEmbeddedBuildCarryThePolicy) {
  // As the cases show, an empty path or "/" is the index and a missing leading slash is added. One
  // trailing slash is dropped, ".html" may be left off, and escapes such as %2E are decoded. Any
  // path with no match, even one under /assets/, falls back to /index.html.
  const ServeCase cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/consent", "/consent.html"},
      {"/consent/", "/consent.html"},
      {"/consent.html", "/consent.html"},
      {"/consent%2Ehtml", "/consent.html"},
      {"consent.html", "/consent.html"},
      {"/assets/nothing-here-x1.js", "/index.html"},
      {"/assets/", "/index.html"},
      {"/no/such/page", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = serve_asset(context::embedded_assets(), c.path, kPolicy);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->key, c.key);
    EXPECT_EQ(r->mime_type, "text/html");
    ASSERT_TRUE(r->content_security_policy.has_value());
    EXPECT_EQ(*r->content_security_policy, kPolicy);
    EXPECT_NE(r->body.find("<!doctype html>"), std::string::npos);
  }
}

TEST(ServeAsset, ScriptsAndStylesheetCarryNoPolicy) {
  const AssetTable& table = context::embedded_assets();
  size_t scripts = 0, sheets = 0;
  for (size_t i = 0; i < table.count; ++i) {
    const std::string key(table.entries[i].key);
    // rfind with position 0 can match only at the start, so this keeps just the keys that begin
    // with "/assets/".
    if (key.rfind("/assets/", 0) != 0) continue;
    SCOPED_TRACE(key);
    auto r = serve_asset(table, key, kPolicy);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->key, key);
    EXPECT_FALSE(r->content_security_policy.has_value());
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) {
      ++scripts;
      EXPECT_EQ(r->mime_type, "text/javascript");
    } else if (key.size() > 4 && key.compare(key.size() - 4, 4, ".css") == 0) {
      ++sheets;
      EXPECT_EQ(r->mime_type, "text/css");
    }
  }
  // Exactly three scripts and one stylesheet are expected under /assets/; any other files there
  // are served but not counted.
  EXPECT_EQ(scripts, 3u) << "main, consent and the shared module";
  EXPECT_EQ(sheets, 1u);
}

class ServeFixture : public ::testing::Test {
 protected:
  // Keys with a space, a literal percent sign, and raw bytes including NUL test decoding against
  // exact table keys.
  FixtureTable files{{
      {"/index.html", "<!doctype html>main"},
      {"/guide.html", "<!doctype html>guide"},
      {"/docs/index.html", "<!doctype html>docs"},
      {"/a b.txt", "spaced"},
      {"/100%.txt", "percent"},
      {"/data.bin", std::string("\0\1\2", 3)},
  }};
};

TEST_F(ServeFixture, DecodedPathsAreKeysOfTheTableOnly) {
  struct Case {
    const char* path;
    const char* key;
    const char* mime;
  };
  // Each decoded path is tried as it is, then with ".html" added, then with "/index.html" added,
  // which is why "/docs" finds the docs index. Traversal attempts simply fail to match any key and
  // fall back to the index.
  const Case cases[] = {
      {"/guide", "/guide.html", "text/html"},
      {"/guide/", "/guide.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/a%20b.txt", "/a b.txt", "text/plain"},
      {"/100%25.txt", "/100%.txt", "text/plain"},
      // A "%" without two hex digits stays literal.
      {"/100%.txt", "/100%.txt", "text/plain"},
      {"/a%2", "/index.html", "text/html"},
      {"/data.bin", "/data.bin", "application/octet-stream"},
      // Only one closing "/" is dropped.
      {"/docs//", "/index.html", "text/html"},
      // Dot segments and encoded separators name no file; they only miss the table.
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
      {"/docs%2Findex.html", "/docs/index.html", "text/html"},
      {"/%00", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = serve_asset(files.table(), c.path, "P");
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->key, c.key);
    EXPECT_EQ(r->mime_type, c.mime);
    EXPECT_EQ(r->content_security_policy.has_value(), std::string(c.mime) == "text/html");
  }
  auto bin = serve_asset(files.table(), "/data.bin", "P");
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->body, std::string("\0\1\2", 3));
}

TEST_F(ServeFixture, EachFailedLookupIsLoggedAtDebugLevel) {
  std::ostringstream out;
  // Sends this library's debug output to out. The second init restores the default logger before
  // the assertions run, so nothing writes to out after it goes out of scope.
  util::log::init("korvane_agent_lib=debug", util::log::Style::Never,
                  std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
  auto r = serve_asset(files.table(), "/nowhere", "P");
  util::log::init("", util::log::Style::Never);
  ASSERT_TRUE(r);
  const std::string log = out.str();
  // A single miss is logged once for each candidate key, under all three spellings.
  for (const char* key : {"/nowhere", "/nowhere.html", "/nowhere/index.html"}) {
    EXPECT_NE(log.find(fmt::format("asset {} not found", key)), std::string::npos) << log;
  }
  EXPECT_NE(log.find("DEBUG"), std::string::npos) << log;
  EXPECT_NE(log.find("korvane_agent_lib"), std::string::npos) << log;
}

TEST(ServeAsset, NothingFoundIsAnErrorNamingThePath) {
  FixtureTable no_index{{{"/consent.html", "c"}}};
  // With no /index.html to fall back on, the error quotes the path exactly as received, still
  // encoded.
  auto r = serve_asset(no_index.table(), "/missing%20page", "P");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "asset not found: /missing%20page");
}

TEST(ServeAsset, DamagedStreamIsAnErrorNamingTheKey) {
  FixtureTable files{{{"/index.html", "x"}, {"/app.js", "let a = 1;"}}};
  const std::string good = compress("let a = 1;");
  // Three damaged streams must each fail: half of a valid stream, a valid stream followed by extra
  // bytes, and bytes that are no stream at all. The error names the key.
  const std::pair<const char*, std::string> damage[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"extra bytes", good + "tail"},
      {"garbage", std::string(64, '\xff')},
  };
  for (const auto& [what, bytes] : damage) {
    SCOPED_TRACE(what);
    // Entry 1 is /app.js; entry 0 keeps its intact /index.html stream.
    files.set_raw(1, bytes);
    auto r = serve_asset(files.table(), "/app.js", "P");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "decompress /app.js");
  }
}

TEST(MediaType, ByExtensionIgnoringCase) {
  // The extension after the last dot decides the type, in any letter case. "/html" has no dot, and
  // "/x.js.map" counts as ".map".
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/INDEX.HTML", "text/html"},
      {"/a/b.js", "text/javascript"},
      {"/s.css", "text/css"},
      {"/i.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},
      {"/m.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/html", "application/octet-stream"},
      {"/x.js.map", "application/json"},
  };
  for (const auto& [key, mime] : cases) EXPECT_EQ(shell::media_type_for(key), std::string_view(mime)) << key;
}

}  // namespace
}  // namespace korvane
