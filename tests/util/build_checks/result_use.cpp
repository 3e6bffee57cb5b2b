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

// What map, map_error and or_else give is a Result again, and may be chained or kept.
Result<std::string> mapped(const std::string& text) {
  Result<std::string> shown = parse(text).map([](int v) { return std::to_string(v); });
  Result<int> longer = parse(text).transform([](int v) { return v + 1; }).map([](int v) { return v * 2; });
  Status saved = save(false).map_error([](Error e) { return std::move(e).context("outer"); });
  Result<int> recovered = parse(text).or_else([](const Error&) -> Result<int> { return 0; });
  const Result<int> kept = parse(text);
  tl::expected<int, std::string> plain = kept.map_error([](const Error& e) { return e.chain(); });
  if (!saved && longer && recovered && plain) return shown;
  return fail("unmapped");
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
#elif defined(DROP_MAP)
  parse("x").map([](int v) { return v + 1; });
#elif defined(DROP_TRANSFORM)
  parse("x").transform([](int v) { return v + 1; });
#elif defined(DROP_MAP_ERROR)
  save(false).map_error([](Error e) { return std::move(e).context("outer"); });
#elif defined(DROP_OR_ELSE)
  save(false).or_else([](const Error&) {});
#else
  ignore_result(parse("x"));
  ignore_result(save(false));
  Store store;
  ignore_result(store.flush());
  ignore_result(chained("x"));
  ignore_result(mapped("x"));
#endif
}

}  // namespace korvane::util

int main() {
  korvane::util::use();
  return 0;
}
