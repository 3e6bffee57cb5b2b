#include <gtest/gtest.h>

#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "util/error.hpp"
#include "util/log.hpp"

namespace korvane::util {
namespace {

TEST(Error, ChainOutermostFirst) {
  Error e = Error("connection refused").context("POST /enrol").context("enrol failed");
  EXPECT_EQ(e.outermost(), "enrol failed");
  EXPECT_EQ(e.chain(), "enrol failed: POST /enrol: connection refused");
  Result<int> r = fail("disk full");
  r = with_context(std::move(r), "write /x.tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "write /x.tmp: disk full");
}

TEST(LogFilter, LevelsAndPrefixes) {
  using spdlog::level::level_enum;
  struct Row {
    const char* filter;
    std::string_view target;
    level_enum want;
  } rows[] = {
      {"", log::kLibTarget, spdlog::level::err},
      {"info", log::kTelemetryTarget, spdlog::level::info},
      {"korvane_agent_lib=debug", log::kCommandsTarget, spdlog::level::debug},
      {"korvane_agent_lib=warn,korvane_agent_lib::telemetry=info", log::kTelemetryTarget, spdlog::level::info},
      {"korvane_agent_lib=warn,korvane_agent_lib::telemetry=info", log::kCommandsTarget, spdlog::level::warn},
      {"korvane_agent_lib::telemetry=info", log::kLibTarget, spdlog::level::err},
      {"warn,korvane_agent_lib::commands=off", log::kCommandsTarget, spdlog::level::off},
      {"korvane_agent_lib", log::kLibTarget, spdlog::level::trace},
      {"KORVANE_AGENT_LIB=info", log::kLibTarget, spdlog::level::err},  // targets match case-sensitively
      {"korvane_agent_lib=bogus,info", log::kLibTarget, spdlog::level::info},
  };
  for (const auto& r : rows) EXPECT_EQ(log::level_for(r.filter, r.target), r.want) << r.filter << " / " << r.target;
}

TEST(Log, LinesCarryTargetAndRespectFilter) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  log::init("korvane_agent_lib::telemetry=info", log::Style::Never, sink);
  log::info(log::Target::Telemetry, "enrolled tenant={}", "t-1");
  log::info(log::Target::Commands, "hidden");
  log::warn(log::Target::Lib, "hidden too");
  const std::string text = out.str();
  EXPECT_NE(text.find("INFO  korvane_agent_lib::telemetry] enrolled tenant=t-1"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  EXPECT_EQ(log::parse_style("ALWAYS"), log::Style::Always);
  EXPECT_EQ(log::parse_style("never"), log::Style::Never);
  EXPECT_EQ(log::parse_style("whatever"), log::Style::Auto);
  log::init("", log::Style::Never, sink);
}

}  // namespace
}  // namespace korvane::util
