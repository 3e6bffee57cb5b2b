/*
 * Answers a window's page requests from the embedded asset table. serve_asset trims one trailing
 * slash, percent-decodes the path and tries a fixed list of candidate keys. It then
 * Brotli-decompresses the first entry found and labels it with a media type chosen by its
 * extension. HTML answers also carry the given content security policy. The helpers keep no state
 * and need no order of calls.
 */
#include "shell/assets.hpp"

#include <array>
#include <memory>

#include <brotli/decode.h>

#include "util/ascii.hpp"
#include "util/log.hpp"

namespace korvane::shell {

namespace {

using util::log::Target;

// Returns -1 for a non-hex character, so percent_decode leaves that escape untouched.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Table keys begin with "/", so "app.js" becomes "/app.js" while "/app.js" is kept as it is.
std::string as_key(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string key = "/";
  key += path;
  return key;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%", so "a%20b" decodes to "a b" while "%zz" and a trailing
    // "%2" are copied as they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string_view media_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, mime;
  };
  // The first extension that matches, ignoring case, wins; "LOGO.PNG" gets "image/png".
  static constexpr std::array<Type, 19> kTypes{{
      {".html", "text/html"},        {".htm", "text/html"},     {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},      {".json", "application/json"},
      {".map", "application/json"},  {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},   {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/x-icon"},  {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& t : kTypes) {
    if (util::ends_with_ascii_case_insensitive(key, t.ext)) return t.mime;
  }
  return "application/octet-stream";
}

util::Result<std::string> brotli_decompress(const uint8_t* data, size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return util::fail("create Brotli decoder");
  std::string out;
  size_t avail_in = size;
  const uint8_t* next_in = data;
  // Output is drained through a 16 KiB buffer: each pass appends what the decoder wrote, and
  // NEEDS_MORE_OUTPUT starts another pass.
  std::array<uint8_t, 16384> buf;
  for (;;) {
    size_t avail_out = buf.size();
    uint8_t* next_out = buf.data();
    const auto rc = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // All input is handed over at once, so success with bytes left over is an error, and a
        // request for more input means the stream was cut short.
        if (avail_in != 0) return util::fail("Brotli stream followed by extra bytes");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return util::fail("Brotli stream truncated");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return util::fail(std::string("Brotli stream damaged: ") +
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(dec.get())));
    }
  }
}

util::Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view path, std::string_view policy) {
  std::string_view trimmed = path;
  // Only one trailing slash is removed. An empty path or "/" becomes "index.html".
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string decoded = percent_decode(trimmed);
  if (decoded.empty()) decoded = "index.html";

  // "settings" tries "/settings", "/settings.html", "/settings/index.html", then "/index.html", so
  // any unknown path gets the index page when it is present.
  const std::string candidates[] = {as_key(decoded), as_key(decoded + ".html"), as_key(decoded + "/index.html"),
                                    "/index.html"};
  const AssetEntry* entry = nullptr;
  for (const auto& key : candidates) {
    entry = table.find(key);
    if (entry) break;
    util::log::debug(Target::Lib, "asset {} not found", key);
  }
  // The error names the path as requested, not the decoded one.
  if (!entry) return util::fail(fmt::format("asset not found: {}", path));

  auto body = brotli_decompress(entry->data, entry->size);
  if (!body) return util::fail(std::move(body.error()).context(fmt::format("decompress {}", entry->key)));

  AssetResponse resp;
  resp.key = std::string(entry->key);
  resp.mime_type = std::string(media_type_for(entry->key));
  resp.body = std::move(*body);
  // Only keys ending in ".html" or ".htm" map to text/html, so only those answers get the policy.
  if (resp.mime_type == "text/html") resp.content_security_policy = std::string(policy);
  return resp;
}

}  // namespace korvane::shell
