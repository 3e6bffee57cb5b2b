/*
 * Checks that parse_bridge_message accepts only complete JSON text with no key repeated within one
 * object and nesting no deeper than kMaxMessageDepth, and that an accepted message can be indexed
 * by key.
 */
#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane::shell {
namespace {

// Opens depth brackets and closes them again, so nested(2) is "[[]]", an array two levels deep.
std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BridgeMessage, StrictParse) {
  struct Row {
    std::string text;
    bool accepted;
  } rows[] = {
      {R"({"cmd":"get_org_config","args":{}})", true},
      {R"({"cmd":"x","args":{"url":"a","url":"b"}})", false},  // repeated argument
      {R"({"cmd":"x","cmd":"y"})", false},
      {R"({"a":{"k":1},"b":{"k":2}})", true},  // the same key in two objects is fine
      {nested(kMaxMessageDepth), true},
      {nested(kMaxMessageDepth + 1), false},
      {std::string(100000, '['), false},  // refused long before the end
      {"{\"cmd\":", false},
      {"{} x", false},
      {"", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(parse_bridge_message(r.text).has_value(), r.accepted) << r.text.substr(0, 60);
  }
  auto m = parse_bridge_message(R"({"cmd":"set_backend_url","args":{"url":"https://x"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["args"]["url"], "https://x");
}

}  // namespace
}  // namespace korvane::shell
