#pragma once
// Waiting for something another thread or process does, for every test and end-to-end program.
// Header-only: the end-to-end programs use it without the rest of the support library.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace korvane::testing {

// Polls `done` until it holds or `limit` passes; true when it held. The first polls follow each
// other closely, later ones up to 25 ms apart, so a predicate that runs a command is not run in a
// tight loop.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(500);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(25));
  }
  return true;
}

}  // namespace korvane::testing
