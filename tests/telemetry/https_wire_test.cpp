/*
 * Round-trips requests and answers through the wire encoding used with the HTTPS helper, and
 * checks that the decoder refuses every malformed input. Each request and answer goes through
 * encode_* and then decode_* and must compare equal, except that a body error keeps only its
 * outermost message. The refusal cases are built byte by byte with le32, so they spell out the
 * layout the decoder reads. A request is a length-prefixed address, a header count with
 * length-prefixed headers, then the body length and the certificate length. An answer is a kind
 * byte followed by either a failure text or a status, a body and a body-error flag.
 */
#include "telemetry/https_wire.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace korvane::telemetry {
namespace {

using ::testing::HasSubstr;

// Builds the little-endian four-byte form that every length, count and status takes on the wire;
// for example, le32(1) is the bytes 01 00 00 00.
std::string le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// The explicit length keeps the embedded NUL bytes, which a plain literal would stop at. The CR,
// LF and high byte check that no field is handled as text.
const std::string kBinary("\0\x01\xff\r\n\0gz", 8);

TEST(HttpsWire, RequestsRoundTrip) {
  std::vector<std::string> many;
  // Adds 300 headers whose values grow from 0 to 299 bytes, well under the 1024-header bound.
  for (int i = 0; i < 300; ++i) many.push_back("X-H" + std::to_string(i) + ": " + std::string(i, 'v'));
  // The cases cover an all-empty request, one-millisecond and zero timeouts, a PEM bundle, an
  // empty address and a 100000-byte body made only of NULs.
  const HelperRequest cases[] = {
      {"https://a.example/x", {}, "", "", std::chrono::milliseconds(30000)},
      {"http://127.0.0.1:1/p",
       {"Content-Type: application/json", "Authorization: Bearer dk"},
       kBinary,
       "-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n",
       std::chrono::milliseconds(1)},
      {"", many, std::string(100000, '\0'), "", std::chrono::milliseconds(0)},
      // Control characters travel as they are; the helper refuses them before sending.
      {"https://a.example\r\n", {std::string("Bad: a\0b", 8)}, "{}", "", std::chrono::milliseconds(5)},
  };
  for (const auto& c : cases) {
    auto wire = encode_request(c);
    ASSERT_TRUE(wire) << wire.error().chain();
    auto back = decode_request(*wire);
    ASSERT_TRUE(back) << back.error().chain();
    EXPECT_EQ(*back, c) << c.url;
  }
}

TEST(HttpsWire, AnswersRoundTrip) {
  HttpResponse with_error;
  with_error.status = 200;
  with_error.body_error = util::Error("Failure when receiving data from the peer").context("ignored outer");
  HttpResponse big;
  big.status = 599;
  // A body of exactly kMaxReplyBody must pass, so the bound is inclusive; one byte more is refused
  // by the encoding test at the end.
  big.body = std::string(kMaxReplyBody, 'b');
  const HelperAnswer cases[] = {
      HttpResponse{204, "", std::nullopt},
      HttpResponse{200, kBinary, std::nullopt},
      big,
      with_error,
      HelperAnswer(tl::unexpect, "Couldn't connect to server"),
      HelperAnswer(tl::unexpect, ""),
  };
  for (const auto& c : cases) {
    auto wire = encode_answer(c);
    ASSERT_TRUE(wire) << wire.error().chain();
    auto back = decode_answer(*wire);
    ASSERT_TRUE(back) << back.error().chain();
    ASSERT_EQ(back->has_value(), c.has_value());
    if (!c) {
      EXPECT_EQ(back->error(), c.error());
      continue;
    }
    EXPECT_EQ((*back)->status, c->status);
    EXPECT_EQ((*back)->body, c->body);
    ASSERT_EQ((*back)->body_error.has_value(), c->body_error.has_value());
    // Only the message the caller shows crosses over.
    if (c->body_error) {
      EXPECT_EQ((*back)->body_error->messages(), std::vector<std::string>{c->body_error->outermost()});
    }
  }
}

// Every proper prefix of a valid message is refused, so a cut at any field is seen.
TEST(HttpsWire, TruncatedInputIsRefusedAtEveryByte) {
  const HelperRequest request{"https://a.example/x", {"A: 1", "B: 2"}, kBinary, "pem", std::chrono::milliseconds(7)};
  const std::string req = *encode_request(request);
  // n runs from 0 to size-1, so the empty string and every cut inside a four-byte prefix are
  // covered.
  for (size_t n = 0; n < req.size(); ++n) EXPECT_FALSE(decode_request(req.substr(0, n))) << n;

  for (const HelperAnswer& answer :
       {HelperAnswer(HttpResponse{200, kBinary, util::Error("cut")}), HelperAnswer(tl::unexpect, "refused")}) {
    const std::string ans = *encode_answer(answer);
    for (size_t n = 0; n < ans.size(); ++n) EXPECT_FALSE(decode_answer(ans.substr(0, n))) << n;
  }
}

TEST(HttpsWire, OversizedAndTrailingInputIsRefused) {
  const std::string req = *encode_request({"u", {"A: 1"}, "b", "", std::chrono::milliseconds(1)});
  const std::string ans = *encode_answer(HttpResponse{200, "ok", std::nullopt});
  struct Case {
    const char* what;
    bool request;
    std::string wire;
    const char* why;
  };
  // A length one over its bound is refused as "over" even though only one byte follows, so the
  // decoder checks each bound before checking how much input is left. The "100" case is under the
  // bound and is refused as cut short. Kind 0 is a failure and kind 1 a response, so 2 is unknown.
  // Status 1000 is refused while 599 passed above.
  const Case cases[] = {
      {"trailing byte after a request", true, req + "x", "1 bytes after the end"},
      {"trailing byte after an answer", false, ans + std::string(1, '\0'), "1 bytes after the end"},
      {"address over its bound", true, le32(kMaxWireText + 1) + "u", "address over"},
      {"too many headers", true, le32(1) + "u" + le32(kMaxWireHeaders + 1), "more than 1024 headers"},
      {"header over its bound", true, le32(1) + "u" + le32(1) + le32(kMaxWireText + 1), "header over"},
      {"request body over its bound", true, le32(0) + le32(0) + le32(kMaxWireRequestBody + 1), "request body over"},
      {"certificates over their bound", true, le32(0) + le32(0) + le32(0) + le32(kMaxWireCaPem + 1),
       "certificates over"},
      {"length says more than there is", true, le32(100) + "u", "address cut short"},
      {"reply body over its bound", false, std::string(1, '\1') + le32(200) + le32(kMaxReplyBody + 1),
       "reply body over"},
      {"failure text over its bound", false, std::string(1, '\0') + le32(kMaxWireText + 1), "failure over"},
      {"unknown answer kind", false, std::string(1, '\2'), "unknown answer kind 2"},
      {"status out of range", false, std::string(1, '\1') + le32(1000) + le32(0) + std::string(1, '\0'),
       "status 1000 out of range"},
      {"body error flag neither 0 nor 1", false, std::string(1, '\1') + le32(200) + le32(0) + std::string(1, '\2'),
       "body error flag 2"},
      {"empty answer", false, "", "answer kind cut short"},
  };
  for (const auto& c : cases) {
    // Every case must be refused, so error() is read directly, and the check is a substring of the
    // whole error chain.
    const util::Error error = c.request ? decode_request(c.wire).error() : decode_answer(c.wire).error();
    EXPECT_THAT(error.chain(), HasSubstr(c.why)) << c.what;
  }
}

TEST(HttpsWire, EncodingRefusesFieldsOverTheirBounds) {
  // The encoder applies the same bounds, so it never produces a message the decoder would refuse.
  EXPECT_THAT(encode_request({std::string(kMaxWireText + 1, 'a'), {}, "", "", {}}).error().chain(),
              HasSubstr("address over"));
  EXPECT_THAT(encode_request({"u", std::vector<std::string>(kMaxWireHeaders + 1, "A: 1"), "", "", {}}).error().chain(),
              HasSubstr("more than 1024 headers"));
  EXPECT_THAT(encode_answer(HttpResponse{200, std::string(kMaxReplyBody + 1, 'b'), std::nullopt}).error().chain(),
              HasSubstr("reply body over"));
}

}  // namespace
}  // namespace korvane::telemetry
