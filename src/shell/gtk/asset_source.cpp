#include "shell/gtk/asset_source.hpp"

#include <brotli/decode.h>

#include <glib.h>

namespace korvane::shell::gtk {

namespace {

util::Result<std::string> unbrotli(const AssetEntry& entry) {
  std::string out;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return util::fail("brotli: out of memory");
  size_t avail_in = entry.size;
  const uint8_t* next_in = entry.data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buf[16384];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return util::fail(fmt::format("decompress {}", entry.key));
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string media_type_of(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html; charset=utf-8";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript; charset=utf-8";
  if (ends_with(key, ".css")) return "text/css; charset=utf-8";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".ico")) return "image/x-icon";
  if (ends_with(key, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace

// A plain lookup (exact key, then ".html", "/index.html" and the main page) until the
// framework's own asset serving takes this place.
AssetSource asset_source_for(const AppContext& context) {
  AssetTable table = context.assets;
  std::string csp = context.content_security_policy;
  return [table, csp](std::string_view request_path) -> util::Result<ServedAsset> {
    std::string path(request_path);
    if (!path.empty() && path.back() == '/') path.pop_back();
    char* unescaped = g_uri_unescape_string(path.c_str(), nullptr);
    if (unescaped == nullptr) return util::fail(fmt::format("asset not found: {}", request_path));
    path = unescaped;
    g_free(unescaped);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    const AssetEntry* entry = nullptr;
    for (const std::string& key :
         {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
      entry = table.find(key);
      if (entry) break;
    }
    if (entry == nullptr) return util::fail(fmt::format("asset not found: {}", request_path));
    auto body = unbrotli(*entry);
    if (!body) return util::fail(body.error());
    ServedAsset out{std::move(*body), media_type_of(entry->key), std::nullopt};
    if (ends_with(entry->key, ".html")) out.csp = csp;
    return out;
  };
}

}  // namespace korvane::shell::gtk
