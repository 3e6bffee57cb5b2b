#pragma once
// Test executables do not sit where the agent does, so they name this build tree's HTTPS helper.
#include "telemetry/http_client.hpp"

namespace korvane::shell {
class App;
}

namespace korvane::testing {

// The helper program of this build tree.
std::filesystem::path https_helper();

// Default client options, with this build tree's helper.
telemetry::ClientOptions client_options();

// Has every client the application builds use this build tree's helper.
void use_build_https_helper(const shell::App& app);

}  // namespace korvane::testing
