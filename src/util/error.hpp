#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace korvane::util {

// An error with a chain of context messages, outermost first. A page sees only the outermost
// message; outcome records and a few warnings show the whole chain.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // Wraps this error in an outer message.
  [[nodiscard]] Error context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
  }
  [[nodiscard]] Error context(std::string message) const& {
    Error e = *this;
    return std::move(e).context(std::move(message));
  }

  [[nodiscard]] const std::string& outermost() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  [[nodiscard]] std::string chain() const {
    std::string out;
    for (size_t i = 0; i < chain_.size(); ++i) {
      if (i) out += ": ";
      out += chain_[i];
    }
    return out;
  }
  [[nodiscard]] const std::vector<std::string>& messages() const { return chain_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> chain_;
};

template <typename T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error e) {
  return tl::unexpected<Error>(std::move(e));
}

// Adds a context message to the error of a result, if any.
template <typename T>
Result<T> with_context(Result<T> r, std::string message) {
  if (!r) return tl::unexpected<Error>(std::move(r.error()).context(std::move(message)));
  return r;
}

// Drops a result whose failure nobody is to hear of (a side effect on the screen, a save of
// something only shown): the call says so where a bare cast would not.
template <typename T>
void ignore_result(const tl::expected<T, Error>& /*unused*/) {}

}  // namespace korvane::util

// Binds `var` to the value of a util::Result, or returns its error from the enclosing function.
// `var` names a declaration, so it cannot be put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KORVANE_TRY(var, expr)                                                                           \
  auto var##_result_ = (expr);                                                                           \
  if (!var##_result_) return ::tl::unexpected<::korvane::util::Error>(std::move(var##_result_.error())); \
  auto var = std::move(*var##_result_)
// NOLINTEND(bugprone-macro-parentheses)

// Returns the error of a util::Status (or Result) from the enclosing function.
#define KORVANE_CHECK(expr)                                                                                \
  do {                                                                                                     \
    auto check_result_ = (expr);                                                                           \
    if (!check_result_) return ::tl::unexpected<::korvane::util::Error>(std::move(check_result_.error())); \
  } while (false)
