/*
 * Maps each status enumerator to its lowercase name; a value outside the enumerators passes the
 * switch and takes the fallback return.
 */
#include "config/records.hpp"

namespace korvane::config {

const char* to_string(SoftwareStatus s) {
  switch (s) {
    case SoftwareStatus::Licensed: return "licensed";
    case SoftwareStatus::Free: return "free";
    case SoftwareStatus::Attention: return "attention";
    case SoftwareStatus::Unknown: return "unknown";
  }
  // Reached only by a value outside the enum; it reads as unknown.
  return "unknown";
}

const char* to_string(ScanStatus s) {
  switch (s) {
    case ScanStatus::Ok: return "ok";
    case ScanStatus::Warning: return "warning";
    case ScanStatus::Critical: return "critical";
  }
  // An out-of-range value reads as ok.
  return "ok";
}

}  // namespace korvane::config
