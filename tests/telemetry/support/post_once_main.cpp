// An agent in miniature for the HTTPS helper's tests: sends one heartbeat to the backend at URL
// through the build tree's helper, then ends. A test kills it while the request is in flight.
//   korvane-post-once URL
#include <string>

#include "support/https_helper.hpp"
#include "telemetry/http_client.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto client = korvane::telemetry::build_http_client(korvane::testing::client_options());
  if (!client) return 1;
  auto sent = client->post(std::string(argv[1]) + "/api/v1/agents/heartbeat", {}, "{}");
  return sent ? 0 : 1;
}
