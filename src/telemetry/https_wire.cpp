/*
 * Serializes helper requests and answers to a flat byte format: little-endian integers of fixed
 * width, and byte strings prefixed by a 4-byte length and checked against a per-field bound. Each
 * encoder writes its fields in one fixed order, and its decoder reads them back in that same
 * order. Decoding fails on input that is cut short, over a bound or out of range, or that has
 * bytes left over. A request is the address, header count, headers, body, extra certificates and a
 * timeout in ms. An answer is a kind byte, then either failure text or the status, body,
 * body-error flag and its text.
 */
#include "telemetry/https_wire.hpp"

#include <algorithm>
#include <cstdint>

namespace korvane::telemetry {
namespace {

// The first byte of every answer. Any other value fails decode_answer.
constexpr uint8_t kAnswerFailure = 0;
constexpr uint8_t kAnswerResponse = 1;

class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  // An oversized value fails before anything is written. Otherwise "ab" becomes 02 00 00 00 'a'
  // 'b'.
  util::Status bytes(const char* what, std::string_view v, size_t bound) {
    if (v.size() > bound) return util::fail(fmt::format("{} over {} bytes", what, bound));
    u32(static_cast<uint32_t>(v.size()));
    out_.append(v);
    return {};
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  // Each read consumes bytes from the current position. `what` names the field in error messages.
  util::Result<uint8_t> u8(const char* what) {
    KORVANE_TRY(b, take(what, 1));
    return static_cast<uint8_t>(b[0]);
  }
  util::Result<uint32_t> u32(const char* what) {
    KORVANE_TRY(b, take(what, 4));
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(b[i])} << (8 * i);
    return v;
  }
  util::Result<uint64_t> u64(const char* what) {
    KORVANE_TRY(b, take(what, 8));
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{static_cast<uint8_t>(b[i])} << (8 * i);
    return v;
  }
  util::Result<std::string> bytes(const char* what, size_t bound) {
    KORVANE_TRY(n, u32(what));
    // The declared length is checked against the bound before any bytes are taken. A huge length
    // therefore reports "over" rather than "cut short".
    if (n > bound) return util::fail(fmt::format("{} over {} bytes", what, bound));
    KORVANE_TRY(b, take(what, n));
    return std::string(b);
  }
  // Called last by each decoder, so any extra bytes make the whole input invalid.
  util::Status end() const {
    if (pos_ != in_.size()) return util::fail(fmt::format("{} bytes after the end", in_.size() - pos_));
    return {};
  }

 private:
  util::Result<std::string_view> take(const char* what, size_t n) {
    // The subtraction cannot wrap, because pos_ only advances by amounts checked here.
    if (in_.size() - pos_ < n) return util::fail(fmt::format("{} cut short", what));
    auto out = in_.substr(pos_, n);
    pos_ += n;
    return out;
  }

  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace

util::Result<std::string> encode_request(const HelperRequest& request) {
  Writer w;
  KORVANE_CHECK(w.bytes("address", request.url, kMaxWireText));
  if (request.headers.size() > kMaxWireHeaders) return util::fail(fmt::format("more than {} headers", kMaxWireHeaders));
  w.u32(static_cast<uint32_t>(request.headers.size()));
  for (const auto& h : request.headers) KORVANE_CHECK(w.bytes("header", h, kMaxWireText));
  KORVANE_CHECK(w.bytes("request body", request.body, kMaxWireRequestBody));
  KORVANE_CHECK(w.bytes("certificates", request.extra_ca_pem, kMaxWireCaPem));
  // A negative timeout is sent as 0.
  w.u64(static_cast<uint64_t>(std::max<int64_t>(0, request.timeout.count())));
  return w.take();
}

util::Result<HelperRequest> decode_request(std::string_view wire) {
  Reader r(wire);
  HelperRequest out;
  KORVANE_TRY(url, r.bytes("address", kMaxWireText));
  out.url = std::move(url);
  KORVANE_TRY(count, r.u32("header count"));
  if (count > kMaxWireHeaders) return util::fail(fmt::format("more than {} headers", kMaxWireHeaders));
  for (uint32_t i = 0; i < count; ++i) {
    KORVANE_TRY(h, r.bytes("header", kMaxWireText));
    out.headers.push_back(std::move(h));
  }
  KORVANE_TRY(body, r.bytes("request body", kMaxWireRequestBody));
  out.body = std::move(body);
  KORVANE_TRY(pem, r.bytes("certificates", kMaxWireCaPem));
  out.extra_ca_pem = std::move(pem);
  KORVANE_TRY(timeout, r.u64("timeout"));
  // A day: far beyond any request, and well inside the clock's range.
  if (timeout > 86'400'000) return util::fail("timeout over a day");
  out.timeout = std::chrono::milliseconds(static_cast<int64_t>(timeout));
  KORVANE_CHECK(r.end());
  return out;
}

util::Result<std::string> encode_answer(const HelperAnswer& answer) {
  Writer w;
  if (!answer) {
    w.u8(kAnswerFailure);
    KORVANE_CHECK(w.bytes("failure", answer.error(), kMaxWireText));
    return w.take();
  }
  w.u8(kAnswerResponse);
  // The status goes out as an unsigned 32-bit value, and the decoder accepts only 0 to 999.
  w.u32(static_cast<uint32_t>(answer->status));
  KORVANE_CHECK(w.bytes("reply body", answer->body, kMaxReplyBody));
  w.u8(answer->body_error ? 1 : 0);
  // Only the outermost message of the body error is sent, and it decodes into a single-message
  // Error.
  if (answer->body_error) KORVANE_CHECK(w.bytes("body error", answer->body_error->outermost(), kMaxWireText));
  return w.take();
}

util::Result<HelperAnswer> decode_answer(std::string_view wire) {
  Reader r(wire);
  KORVANE_TRY(kind, r.u8("answer kind"));
  // A well-formed failure answer decodes successfully into a HelperAnswer that holds the helper's
  // text.
  if (kind == kAnswerFailure) {
    KORVANE_TRY(text, r.bytes("failure", kMaxWireText));
    KORVANE_CHECK(r.end());
    return HelperAnswer(tl::unexpect, std::move(text));
  }
  if (kind != kAnswerResponse) return util::fail(fmt::format("unknown answer kind {}", kind));
  HttpResponse response;
  KORVANE_TRY(status, r.u32("status"));
  if (status > 999) return util::fail(fmt::format("status {} out of range", status));
  response.status = static_cast<long>(status);
  KORVANE_TRY(body, r.bytes("reply body", kMaxReplyBody));
  response.body = std::move(body);
  KORVANE_TRY(has_error, r.u8("body error flag"));
  // Only 0 and 1 are valid. Text follows only after a 1.
  if (has_error > 1) return util::fail(fmt::format("body error flag {}", has_error));
  if (has_error) {
    KORVANE_TRY(text, r.bytes("body error", kMaxWireText));
    response.body_error = util::Error(std::move(text));
  }
  KORVANE_CHECK(r.end());
  return HelperAnswer(std::move(response));
}

}  // namespace korvane::telemetry
