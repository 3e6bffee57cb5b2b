// Compiled on its own by the util tests: with one DROP_* macro defined it must fail to build,
// with none it must build without a warning. It also holds the tl::expected uses that a Result
// keeps compiling.
#include <string>

#include "util/error.hpp"

namespace korvane::util {

Result<int> parse(const std::string& text) {
  if (text.empty()) return fail("empty");
  return static_cast<int>(text.size());
}

Status save(bool ok) {
  if (!ok) return fail(Error("disk full").context("save"));
  return {};
}

struct Store {
  [[nodiscard]] static tl::expected<int, Error> plain() { return 1; }
  Status flush() { return save(true); }
};

Result<std::string> chained(const std::string& text) {
  KORVANE_TRY(n, parse(text));
  KORVANE_CHECK(save(n > 0));
  Result<int> twice = parse(text).and_then([](int v) -> Result<int> { return v * 2; });
  Result<int> from_plain = Store::plain();
  from_plain = parse(text);
  Result<int> with = with_context(Store::plain(), "outer");
  if (twice != with && from_plain == parse(text)) return std::to_string(*twice);
  return fail("unequal");
}

void use() {
#if defined(DROP_VALUE)
  parse("x");
#elif defined(DROP_STATUS)
  save(false);
#elif defined(DROP_MEMBER)
  Store store;
  store.flush();
#elif defined(DROP_CHAINED)
  chained("x");
#else
  ignore_result(parse("x"));
  ignore_result(save(false));
  Store store;
  ignore_result(store.flush());
  ignore_result(chained("x"));
#endif
}

}  // namespace korvane::util

int main() {
  korvane::util::use();
  return 0;
}
