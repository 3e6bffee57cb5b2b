/*
 * Checks the error and logging helpers: context chains on Error, how Result compares, the filter
 * grammar that picks a level per log target, the shape of written log lines, and the escaping and
 * cutting that keep outside text to one bounded line. Logging tests point log::init at an ostream
 * sink and read back what was written. They then call init again with an empty filter so later
 * tests start from the default level.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "util/error.hpp"
#include "util/log.hpp"

namespace korvane::util {
namespace {

// Each context() adds an outer layer. outermost() is the last one added, and chain() joins the
// layers outermost first with ": ". with_context does the same for a failed Result.
TEST(Error, ChainOutermostFirst) {
  Error e = Error("connection refused").context("POST /enrol").context("enrol failed");
  EXPECT_EQ(e.outermost(), "enrol failed");
  EXPECT_EQ(e.chain(), "enrol failed: POST /enrol: connection refused");
  Result<int> r = fail("disk full");
  r = with_context(std::move(r), "write /x.tmp");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "write /x.tmp: disk full");
}

// Two Results compare by value or by error, as two tl::expected do; a value compares with the
// Result's value only.
TEST(Result, ComparesAsTheExpectedItWraps) {
  const Result<int> seven = 7, other_seven = 7, eight = 8;
  // Errors compare by their message, so two separate fail("disk full") values are equal, while
  // "gone" differs and an error never equals a value.
  const Result<int> full = fail("disk full"), also_full = fail("disk full"), gone = fail("gone");
  EXPECT_TRUE(seven == other_seven);
  EXPECT_TRUE(seven != eight);
  EXPECT_TRUE(full == also_full);
  EXPECT_TRUE(full != gone);
  EXPECT_TRUE(full != seven);
  EXPECT_TRUE(seven == 7);
  EXPECT_FALSE(full == 7);
  EXPECT_TRUE((full == tl::expected<int, Error>(fail("disk full"))));
  // A default-constructed Status means success.
  const Status done, failed = fail("disk full");
  EXPECT_TRUE(done);
  EXPECT_EQ(failed.error().chain(), "disk full");
}

// level_for picks the level for one target from a comma-separated filter. An empty filter gives
// err. A bare level applies to every target, and "name=level" sets a target prefix. The longest
// matching prefix wins: with lib=warn and lib::telemetry=info, telemetry gets info but commands
// falls back to warn. A bare target name gives trace. An entry with a bad level is skipped while
// the rest still apply.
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
      // White space around names and levels is trimmed, Unicode white space as well.
      {" korvane_agent_lib = debug ,\twarn\n", log::kCommandsTarget, spdlog::level::debug},
      {"\xc2\xa0info\xe2\x80\x83", log::kLibTarget, spdlog::level::info},
      {"korvane_agent_lib\xe2\x80\x83=\xe2\x80\x83off", log::kLibTarget, spdlog::level::off},
  };
  // The filter and target are streamed into each failure so that a broken row can be identified.
  for (const auto& r : rows) EXPECT_EQ(log::level_for(r.filter, r.target), r.want) << r.filter << " / " << r.target;
}

// With only telemetry at info, the Commands info line and the Lib warn line fall to the default
// err level and are dropped. A written line puts the level padded to five characters before the
// target and a closing bracket. parse_style ignores case and maps unknown text to Auto.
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

TEST(EscapeForLog, OutsideTextKeepsToOneLineAndShowsWhatItHolds) {
  struct Row {
    const char* what;
    std::string in;
    std::string out;
  } rows[] = {
      {"plain text, other scripts kept", "Acme Vi\xe1\xbb\x87t Nam \xe2\x80\x94 IT",
       "Acme Vi\xe1\xbb\x87t Nam \xe2\x80\x94 IT"},
      {"line ends and tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
      {"terminal sequences", "\x1b[2J\x1b]0;title\x07", "\\u001b[2J\\u001b]0;title\\u0007"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\u0000b\\u007f"},
      {"C1 controls",
       "\xc2\x85\xc2\x9b"
       "1m",
       "\\u0085\\u009b1m"},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\u2028b\\u2029"},
      {"bidi overrides",
       "\xe2\x80\xae"
       "gpj.exe\xe2\x81\xa6",
       "\\u202egpj.exe\\u2066"},
      {"invalid bytes",
       "\xff"
       "a\xc3(",
       "\\xffa\\xc3("},
      {"surrogate and overlong forms", "\xed\xa0\x80\xc0\xaf", "\\xed\\xa0\\x80\\xc0\\xaf"},
      {"a backslash stays unambiguous", "a\\nb", "a\\\\nb"},
      {"empty", "", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(escape_for_log(r.in), r.out) << r.what;
}

// cut_for_log keeps at most 300 characters. A longer text keeps its first 300, followed by the
// marker and its total byte count. For example, 301 three-byte characters make 903 bytes; the cut
// falls after 900 bytes at a character edge and says "903 bytes)". Invalid bytes count as one
// character each.
TEST(CutForLog, LongTextKeepsItsFirstCharactersAndSaysItsLength) {
  std::string letters;  // three bytes each
  for (int i = 0; i < 300; ++i) letters += "\xe1\xbb\x87";
  const std::string more = "\xe2\x80\xa6 (";
  struct Row {
    const char* what;
    std::string in;
    std::string out;
  } rows[] = {
      {"short", "Globex", "Globex"},
      {"empty", "", ""},
      {"at the bound", std::string(300, 'a'), std::string(300, 'a')},
      {"one over", std::string(301, 'a'), std::string(300, 'a') + more + "301 bytes)"},
      {"counted in characters, cut between them", letters + "\xe1\xbb\x87", letters + more + "903 bytes)"},
      {"several characters at the bound", letters, letters},
      {"bytes that are no UTF-8 count one each", std::string(302, '\xff'),
       std::string(300, '\xff') + more + "302 bytes)"},
      {"a megabyte", std::string(1u << 20, 'n'), std::string(300, 'n') + more + "1048576 bytes)"},
  };
  // EXPECT_TRUE with the size in the message, rather than EXPECT_EQ, keeps a failure from printing
  // strings up to a megabyte long.
  for (const auto& r : rows) EXPECT_TRUE(cut_for_log(r.in) == r.out) << r.what << ": " << cut_for_log(r.in).size();
}

// Only the formatted arguments are escaped; the format text is kept as written. The pushed value's
// CR LF turns into visible \r\n, so it cannot begin a forged line with its own timestamp and
// level. Plain arguments such as the 3 pass through unchanged.
TEST(Log, ValuesAreEscapedOurTextIsNot) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  log::init("info", log::Style::Never, sink);
  const std::string pushed = "Evil\r\n[2026-01-01T00:00:00Z WARN  korvane_agent_lib] forged\x1b[2J\x07";
  log::info(log::Target::Telemetry, "adopted server-pushed org name: {} \xe2\x80\x94 {} of {}", pushed,
            std::string_view("x\ny"), 3);
  log::warn(log::Target::Lib, "multi\nline own text {}", "v\n");
  const std::string text = out.str();
  // The filter is reset right after the text is read, before any check runs.
  log::init("", log::Style::Never, sink);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;  // the own text's line feed and two line ends
  EXPECT_NE(text.find("adopted server-pushed org name: Evil\\r\\n[2026-01-01T00:00:00Z WARN  korvane_agent_lib] "
                      "forged\\u001b[2J\\u0007 \xe2\x80\x94 x\\ny of 3\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
  EXPECT_NE(text.find("multi\nline own text v\\n\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace korvane::util
