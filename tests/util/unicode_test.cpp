#include "util/unicode.hpp"

#include <gtest/gtest.h>

namespace korvane::util {
namespace {

struct CaseRow {
  const char* in;
  const char* lower;
  const char* upper_first;
};

TEST(Unicode, FullCaseMapping) {
  const CaseRow rows[] = {
      {"Safari", "safari", "Safari"},
      {"ßeta", "ßeta", "SSeta"},
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},  // final sigma at the end of a word
      {"ΣΑΣ ΣΑΣ", "σας σας", "ΣΑΣ ΣΑΣ"},
      {"İstanbul", "i̇stanbul", "İstanbul"},  // dotted capital I lowers to i + combining dot
      {"ǆemal", "ǆemal", "Ǆemal"},           // title-case digraph upper-cases fully
      {"", "", ""},
      {"ﬁle", "ﬁle", "FIle"},  // ligature expands when upper-cased
  };
  for (const auto& r : rows) {
    EXPECT_EQ(to_lower_full(r.in), r.lower) << r.in;
    EXPECT_EQ(upper_first_full(r.in), r.upper_first) << r.in;
  }
}

TEST(Unicode, AsciiMapsAsItDoesInsideOtherText) {
  // Plain ASCII takes a shorter path; beside a non-ASCII letter it goes through the full mapping.
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  EXPECT_EQ(to_lower_full(ascii + "\u00C9"), to_lower_full(ascii) + "\u00E9");
  for (char c : ascii) {
    const std::string one(1, c);
    EXPECT_EQ(upper_first_full(one + "\u00E9"), upper_first_full(one) + "\u00E9") << static_cast<int>(c);
    EXPECT_EQ(upper_first_full(one + "\xFF"), upper_first_full(one) + "\uFFFD") << static_cast<int>(c);
  }
  EXPECT_EQ(upper_first_full("\u00E9" + ascii), "\u00C9" + ascii);
}

TEST(Unicode, TrimWhiteSpace) {
  EXPECT_EQ(trim_white_space("  a b \t\n"), "a b");
  EXPECT_EQ(trim_white_space("\u00A0\u2003x\u3000\u0085"), "x");  // NBSP, em space, ideographic, NEL
  EXPECT_EQ(trim_white_space("\u200Bx\u200B"), "\u200Bx\u200B");  // zero-width space is not White_Space
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

TEST(Unicode, Utf8ValidationAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("Tiếng Việt —"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x80"), "\uFFFD");  // truncated sequence is one maximal subpart
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\uFFFD");
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\uFFFD\uFFFD");  // each invalid byte stands alone
  EXPECT_EQ(utf8_lossy("ok"), "ok");
}

}  // namespace
}  // namespace korvane::util
