#pragma once
// The compression of request bodies.
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace korvane::telemetry {

// Returns `input` as one gzip member: the fixed ten-byte header, deflate at level 6, and the
// CRC-32 and length trailer.
util::Result<std::string> gzip_bytes(std::string_view input);

}  // namespace korvane::telemetry
