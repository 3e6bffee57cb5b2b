#include "config/shared.hpp"
#include "telemetry/transport.hpp"

namespace korvane::telemetry {

std::string resolve_backend_url(const config::Shared& shared) {
  // The environment is read before the lock is taken; the lock is held only while copying.
  if (auto env = backend_url_from_env()) return std::move(*env);
  std::optional<std::string> stored = shared.org->with_read([](const config::OrgConfig& o) { return o.backendUrl; });
  return resolve_backend_url_from(stored);
}

}  // namespace korvane::telemetry
