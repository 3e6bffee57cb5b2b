/*
 * Bodies of the no-throw helpers the guards use: one logs a caught failure, the other reads the
 * message of the exception being handled.
 */
#include "util/guard.hpp"

#include "util/log.hpp"

namespace korvane::util {

void log_escaped(std::string_view what, std::string_view message) noexcept {
  try {
    log::warn(log::Target::Lib, "{} failed: {}", what, message);
  } catch (...) {
    // Nothing is left to tell it with.
  }
}

std::string_view current_exception_message() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace korvane::util
