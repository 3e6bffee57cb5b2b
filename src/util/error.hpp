#pragma once
#include <string>
#include <string_view>
#include <type_traits>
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
class Result;

namespace detail {
// What a Result's map or map_error gives: a Result again while the error is an Error.
template <typename X>
struct kept {
  using type = X;
};
template <typename U>
struct kept<tl::expected<U, Error>> {
  using type = Result<U>;
};
template <typename X>
typename kept<std::decay_t<X>>::type keep(X&& x) {
  return std::forward<X>(x);
}
}  // namespace detail

// A tl::expected that its caller must use: the build makes dropping one an error
// (-Werror=unused-result), and util::ignore_result says where a drop is meant. Everything
// tl::expected offers works on it; a tl::expected converts to it. What map, map_error and
// or_else give must be used too.
template <typename T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
  using Base = tl::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a plain tl::expected is a Result to its caller.
  Result(const Base& other) : Base(other) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(Base&& other) : Base(std::move(other)) {}

  template <typename F>
  [[nodiscard]] auto map(F&& f) & {
    return detail::keep(base().map(std::forward<F>(f)));
  }
  template <typename F>
  [[nodiscard]] auto map(F&& f) const& {
    return detail::keep(base().map(std::forward<F>(f)));
  }
  template <typename F>
  [[nodiscard]] auto map(F&& f) && {
    return detail::keep(std::move(base()).map(std::forward<F>(f)));
  }
  template <typename F>
  [[nodiscard]] auto transform(F&& f) & {
    return map(std::forward<F>(f));
  }
  template <typename F>
  [[nodiscard]] auto transform(F&& f) const& {
    return map(std::forward<F>(f));
  }
  template <typename F>
  [[nodiscard]] auto transform(F&& f) && {
    return std::move(*this).map(std::forward<F>(f));
  }
  template <typename F>
  [[nodiscard]] auto map_error(F&& f) & {
    return detail::keep(base().map_error(std::forward<F>(f)));
  }
  template <typename F>
  [[nodiscard]] auto map_error(F&& f) const& {
    return detail::keep(base().map_error(std::forward<F>(f)));
  }
  template <typename F>
  [[nodiscard]] auto map_error(F&& f) && {
    return detail::keep(std::move(base()).map_error(std::forward<F>(f)));
  }
  template <typename F>
  [[nodiscard]] Result or_else(F&& f) & {
    return base().or_else(std::forward<F>(f));
  }
  template <typename F>
  [[nodiscard]] Result or_else(F&& f) const& {
    return base().or_else(std::forward<F>(f));
  }
  template <typename F>
  [[nodiscard]] Result or_else(F&& f) && {
    return std::move(base()).or_else(std::forward<F>(f));
  }

 private:
  Base& base() { return *this; }
  const Base& base() const { return *this; }
};

// Without these, tl::expected's comparisons with a plain value would take the other Result for
// one. Templates, so a value compared with a Result is not made a Result first.
template <typename T>
bool operator==(const Result<T>& a, const Result<T>& b) {
  return static_cast<const tl::expected<T, Error>&>(a) == static_cast<const tl::expected<T, Error>&>(b);
}
template <typename T>
bool operator!=(const Result<T>& a, const Result<T>& b) {
  return !(a == b);
}
template <typename T>
bool operator==(const Result<T>& a, const tl::expected<T, Error>& b) {
  return static_cast<const tl::expected<T, Error>&>(a) == b;
}
template <typename T>
bool operator==(const tl::expected<T, Error>& a, const Result<T>& b) {
  return a == static_cast<const tl::expected<T, Error>&>(b);
}
template <typename T>
bool operator!=(const Result<T>& a, const tl::expected<T, Error>& b) {
  return !(a == b);
}
template <typename T>
bool operator!=(const tl::expected<T, Error>& a, const Result<T>& b) {
  return !(a == b);
}
using Status = Result<void>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error e) {
  return tl::unexpected<Error>(std::move(e));
}

// Adds a context message to the error of a result, if any.
template <typename T>
Result<T> with_context(tl::expected<T, Error> r, std::string message) {
  if (!r) return tl::unexpected<Error>(std::move(r.error()).context(std::move(message)));
  return r;
}

// Drops a result whose failure nobody is to hear of (a side effect on the screen, a save of
// something only shown): the call says so where a bare cast would not.
template <typename T>
void ignore_result(const tl::expected<T, Error>& /*unused*/) {}

}  // namespace korvane::util

// and_then and or_else take a function returning a Result as one returning a tl::expected.
namespace tl::detail {
template <typename T>
struct is_expected_impl<korvane::util::Result<T>> : std::true_type {};
}  // namespace tl::detail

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
