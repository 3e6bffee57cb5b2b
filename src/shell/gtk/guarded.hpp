#pragma once
// Signal and source callbacks of GLib, GTK and WebKit are C frames: nothing may be thrown through
// them. guarded<&f> is `f` with every exception caught and logged at warn (util::guard); it then
// gives the value-initialised result (FALSE for a gboolean: the default handling goes on).
#include <type_traits>

#include "util/guard.hpp"

namespace korvane::shell::gtk {

template <auto Fn>
struct Guarded;

template <typename R, typename... A, R (*Fn)(A...)>
struct Guarded<Fn> {
  static R call(A... args) noexcept {
    if constexpr (std::is_void_v<R>) {
      util::guard("desktop callback", [&] { Fn(args...); });
    } else {
      R result{};
      util::guard("desktop callback", [&] { result = Fn(args...); });
      return result;
    }
  }
};

template <auto Fn>
inline constexpr auto guarded = &Guarded<Fn>::call;

}  // namespace korvane::shell::gtk
