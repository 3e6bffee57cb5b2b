#include <gtest/gtest.h>

#include <string>

#include "telemetry/transport.hpp"

namespace korvane::telemetry {
namespace {

// project(VERSION) is the one source: what the backend is told and the User-Agent follow it.
TEST(Version, EveryPlaceFollowsTheProjectVersion) {
  EXPECT_EQ(std::string(kAgentVersion), KORVANE_PROJECT_VERSION);
  EXPECT_EQ(std::string(kUserAgent), std::string("KorvaneAgent/") + KORVANE_PROJECT_VERSION);
}

}  // namespace
}  // namespace korvane::telemetry
