/*
 * Wraps a raw deflate stream in a gzip header and trailer written by hand. The header goes first,
 * then the compressed data drained through a fixed stack buffer, then the CRC-32 and length.
 */
#include "telemetry/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace korvane::telemetry {

util::Result<std::string> gzip_bytes(std::string_view input) {
  z_stream zs{};
  // Raw deflate: the header and trailer are written here so the header bytes are fixed.
  int rc = deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return util::fail(fmt::format("deflate init: {}", zs.msg ? zs.msg : zError(rc)));

  std::string out;
  // Half the input plus 18 bytes: the ten-byte header and the eight-byte trailer.
  out.reserve(input.size() / 2 + 18);
  static constexpr unsigned char kHeader[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
  out.append(reinterpret_cast<const char*>(kHeader), sizeof(kHeader));

  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  unsigned char buf[16384];
  do {
    zs.next_out = buf;
    zs.avail_out = sizeof(buf);
    rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&zs);
      return util::fail("deflate: stream error");
    }
    out.append(reinterpret_cast<const char*>(buf), sizeof(buf) - zs.avail_out);
  } while (rc != Z_STREAM_END);
  deflateEnd(&zs);

  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes uInt lengths; feed large inputs in pieces.
  for (size_t off = 0; off < input.size();) {
    // Pieces of at most 1 << 30 bytes fit uInt; a 3 GiB input takes three calls.
    size_t n = std::min<size_t>(input.size() - off, 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(input.data() + off), static_cast<uInt>(n));
    off += n;
  }
  auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put32(static_cast<uint32_t>(crc));
  // Both fields are little-endian, and the mask keeps the length modulo 2^32.
  put32(static_cast<uint32_t>(input.size() & 0xffffffffu));
  return out;
}

}  // namespace korvane::telemetry
