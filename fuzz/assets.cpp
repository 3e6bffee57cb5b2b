// Any request path of a window: answered from the embedded table, never an error while
// "/index.html" is there, the policy exactly on HTML.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "context/context.hpp"
#include "shell/assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const korvane::shell::AssetTable& table = korvane::context::embedded_assets();
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  auto r = korvane::shell::serve_asset(table, path, "policy");
  if (!r) std::abort();
  if (!table.find(r->key)) std::abort();
  if (r->content_security_policy.has_value() != (r->mime_type == "text/html")) std::abort();
  if (korvane::shell::percent_decode(path).size() > size) std::abort();
  return 0;
}
