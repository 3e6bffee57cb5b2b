/*
 * Points the agent's HTTP clients at the HTTPS helper built in this tree, through a compiled-in
 * path, either for one client or application-wide.
 */
#include "support/https_helper.hpp"

#include "shell/app.hpp"

namespace korvane::testing {

std::filesystem::path https_helper() {
  return KORVANE_TEST_HTTPS_HELPER;
}

telemetry::ClientOptions client_options() {
  telemetry::ClientOptions o;
  o.https_helper = https_helper();
  return o;
}

void use_build_https_helper(const shell::App& app) {
  app.manage(std::make_shared<telemetry::ClientOptions>(client_options()));
}

}  // namespace korvane::testing
