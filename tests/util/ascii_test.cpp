#include "util/ascii.hpp"

#include <gtest/gtest.h>

namespace korvane::util {
namespace {

TEST(Ascii, OnlyTheTwentySixLettersFoldTheirCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"MailTo", "mailto", true},
      {"HTTPS", "https", true},
      {"", "", true},
      {"mailto", "mailt", false},
      // Pairs 0x20 apart that are not letters: a compare that only masks that bit takes them.
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      // Non-ASCII letters are not folded, neither as UTF-8 nor as single bytes.
      {"\xC3\x80", "\xC3\xA0", false},  // À and à
      {"\xC0", "\xE0", false},
      {"\xC4\xB0", "i", false},  // İ
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
      {std::string_view("a\0b", 3), "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ascii_case_insensitive(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equals_ascii_case_insensitive(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(Ascii, SuffixesCompareTheEndOnly) {
  EXPECT_TRUE(ends_with_ascii_case_insensitive("/assets/INDEX.HTML", ".html"));
  EXPECT_TRUE(ends_with_ascii_case_insensitive(".js", ".js"));
  EXPECT_TRUE(ends_with_ascii_case_insensitive("anything", ""));
  EXPECT_FALSE(ends_with_ascii_case_insensitive("js", ".js"));
  EXPECT_FALSE(ends_with_ascii_case_insensitive("/a.html.map", ".html"));
  EXPECT_FALSE(ends_with_ascii_case_insensitive("/a.htm`", ".htm@"));
}

}  // namespace
}  // namespace korvane::util
