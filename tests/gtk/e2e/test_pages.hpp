#pragma once
#include "shell/app_context.hpp"

namespace korvane::testing {

// The policy the test pages are served with: the same shape as the product's.
inline constexpr const char* kTestPolicy =
    "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self'; font-src 'self' data:";

// The embedded test pages, each entry one Brotli stream like the product's table.
shell::AssetTable test_asset_table();

}  // namespace korvane::testing
