#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace korvane::testing {

// Runs `body` in a child process whose address space may grow by at most `headroom` bytes, so
// code that reserves or reads a huge file fails there (std::bad_alloc, a crash) instead of
// taking the machine's memory. Gives "ok" when `body` returned true, "false" when it returned
// false, otherwise how the child ended. None under a sanitizer, whose shadow memory rules the cap
// out.
std::optional<std::string> run_with_memory_cap(size_t headroom, const std::function<bool()>& body);

}  // namespace korvane::testing
