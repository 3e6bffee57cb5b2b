/*
 * Checks Plist loading and parsing against XML and binary files built by the inventory fixture.
 * String values read back the same from either form, and a single leading byte-order mark is
 * accepted. Malformed input, a root that is not a dictionary, nested dictionaries and non-string
 * values all give no text.
 */
#include "platform/plist.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace korvane::platform {
namespace {

using inventory::fixture::binary_plist;
using inventory::fixture::Keys;
using inventory::fixture::xml_plist;

// The values mix multi-byte text, an emoji and characters that xml_plist escapes, so both readers
// must return them decoded. Both fixture writers also add LSMinimumSystemVersion as an integer.
TEST(Plist, ReadsStringValuesFromXmlAndBinaryAlike) {
  const Keys keys = {
      {"CFBundleName", "Tiếng Việt — ΟΔΟΣ 😀"}, {"CFBundleIdentifier", "com.example.app"}, {"Escaped", "a & b <c>"}};
  korvane::testing::TempDir dir;
  for (const auto& bytes : {xml_plist(keys), binary_plist(keys)}) {
    auto path = dir.write("Info.plist", bytes);
    auto p = Plist::load(path);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->string_value("CFBundleName"), "Tiếng Việt — ΟΔΟΣ 😀");
    EXPECT_EQ(p->string_value("CFBundleIdentifier"), "com.example.app");
    EXPECT_EQ(p->string_value("Escaped"), "a & b <c>");
    EXPECT_EQ(p->string_value("Missing"), std::nullopt);
    EXPECT_EQ(p->string_value("LSMinimumSystemVersion"), std::nullopt);  // an integer, not text
  }
}

TEST(Plist, AByteOrderMarkBeforeTheXmlIsSkipped) {
  const std::string bom = "\xef\xbb\xbf";
  const std::string xml = xml_plist({{"CFBundleShortVersionString", "1.0"}});
  korvane::testing::TempDir dir;
  auto p = Plist::load(dir.write("Info.plist", bom + xml));
  ASSERT_TRUE(p) << "a file that begins with a byte-order mark was refused";
  EXPECT_EQ(p->string_value("CFBundleShortVersionString"), "1.0");
  // Only one mark, and only at the very start.
  EXPECT_FALSE(Plist::parse(bom));
  EXPECT_FALSE(Plist::parse(bom + bom + xml));
}

TEST(Plist, ValuesOfOtherShapesAreNotText) {
  EXPECT_FALSE(Plist::parse(""));
  EXPECT_FALSE(Plist::parse("not a property list"));
  EXPECT_FALSE(Plist::parse("bplist00\x01\x02"));  // truncated binary
  EXPECT_FALSE(Plist::load("/nonexistent/Info.plist"));

  // A root that is not a dictionary answers no key.
  auto arr = Plist::parse("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->string_value("x"), std::nullopt);
  // Only top-level string values answer; the outer CFBundleName holds a dictionary, so it gives
  // nothing even though an inner key has the same name.
  auto nested = Plist::parse(
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key><dict>"
      "<key>CFBundleName</key><string>inner</string></dict></dict></plist>");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->string_value("CFBundleName"), std::nullopt);
}

}  // namespace
}  // namespace korvane::platform
