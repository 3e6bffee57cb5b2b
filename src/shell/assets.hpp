#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"
#include "util/error.hpp"

namespace korvane::shell {

struct AssetResponse {
  std::string key;  // the table key that answered, e.g. "/index.html"
  std::string mime_type;
  std::string body;
  // Present on HTML documents only.
  std::optional<std::string> content_security_policy;
};

// Answers a request of a window for `path` on the application's own origin from `table`. The
// decoded path is only ever a key of the table, never a file name. An unknown path falls back to
// "<path>.html", "<path>/index.html" and then "/index.html"; the error names the path when none
// of them is present.
util::Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view path, std::string_view policy);

// Decodes percent-escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Returns the media type of a key by its extension, or "application/octet-stream" when the
// extension is unknown.
std::string_view media_type_for(std::string_view key);

// Decompresses one whole Brotli stream; fails on a stream that is damaged, cut short or followed
// by extra bytes.
util::Result<std::string> brotli_decompress(const uint8_t* data, size_t size);

}  // namespace korvane::shell
