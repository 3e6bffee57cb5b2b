/*
 * Checks the two URL helpers against tables of input and expected output: percent_encode byte by
 * byte, and mailto_for_handler, which filters the query of a mail link before it goes to a
 * handler.
 */
#include "util/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvane::util {
namespace {

// Only ASCII letters, digits and "-._~" pass through. Every other byte becomes %XX with upper-case
// hex, including NUL, each byte of a multi-byte UTF-8 character and a literal "%", so "%41" is
// encoded again rather than decoded.
TEST(PercentEncode, KeepsOnlyTheUnreservedBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"/?&=", "%2F%3F%26%3D"},
      {" \n,", "%20%0A%2C"},
      {"à", "%C3%A0"},
      {"—", "%E2%80%94"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"%41", "%2541"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

// Only subject, body, cc and bcc survive, matched without regard to case but kept in their own
// spelling and order. Empty segments and the fragment are dropped, and so is the "?" once nothing
// is left. Other schemes come back unchanged.
TEST(MailtoForHandler, KeepsTheAddressAndTheFourKnownFields) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mailto:it@example.vn", "mailto:it@example.vn"},
      {"mailto:it@example.vn?subject=Hi%20there&body=a%0Ab&cc=x@y.vn&bcc=z@y.vn",
       "mailto:it@example.vn?subject=Hi%20there&body=a%0Ab&cc=x@y.vn&bcc=z@y.vn"},
      {"mailto:it@example.vn?attach=/etc/passwd&subject=Hi", "mailto:it@example.vn?subject=Hi"},
      {"mailto:it@example.vn?Subject=Hi&ATTACH=%2Fhome&Body=b", "mailto:it@example.vn?Subject=Hi&Body=b"},
      {"mailto:it@example.vn?attachment=x&to=evil@x.vn&in-reply-to=y&subject", "mailto:it@example.vn?subject"},
      {"mailto:it@example.vn?attach=x", "mailto:it@example.vn"},
      {"mailto:it@example.vn?&&subject=a&&", "mailto:it@example.vn?subject=a"},
      {"mailto:it@example.vn?subject=a#attach=x", "mailto:it@example.vn?subject=a"},
      {"mailto:?cc=a@b.vn&attach=x", "mailto:?cc=a@b.vn"},
      {"tel:0123?attach=x", "tel:0123?attach=x"},  // only mail links are rewritten
      {"https://example.vn/?attach=x", "https://example.vn/?attach=x"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(mailto_for_handler(url), expected) << url;
}

}  // namespace
}  // namespace korvane::util
