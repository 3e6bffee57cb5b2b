#include "shell/open_scope.hpp"

#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace korvane::shell {

namespace {

struct ScopePattern {
  std::unique_ptr<icu::RegexPattern> pattern;
  ScopePattern() {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    pattern.reset(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+))[^\n]+)"), 0, parse, status));
    if (U_FAILURE(status)) pattern.reset();
  }
};

}  // namespace

bool shell_scope_allows(std::string_view url) {
  // "." of the scope excludes only a line feed, so it is spelled [^\n] (ICU's "." also
  // excludes CR, NEL, U+2028 and the other line ends).
  static const ScopePattern scope;  // a compiled pattern may be shared by threads; matchers may not
  if (!scope.pattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(url.data(), static_cast<int32_t>(url.size())));
  std::unique_ptr<icu::RegexMatcher> m(scope.pattern->matcher(text, status));
  if (U_FAILURE(status)) return false;
  bool found = m->find(status);
  return U_SUCCESS(status) && found;
}

}  // namespace korvane::shell
