// The consent, scan, contact, issue and mute commands through the bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app_windows/app_windows.hpp"
#include "commands/commands.hpp"
#include "commands/fixture.hpp"
#include "config/json.hpp"
#include "config/state.hpp"
#include "consent/consent.hpp"
#include "support/loopback.hpp"

namespace korvane::testing {
namespace {

using config::Timestamp;
using nlohmann::json;
namespace fs = std::filesystem;

// Whether the program showed (and focused) the window since the application was built.
bool was_shown(const CommandsApp& agent, const std::string& label) {
  // Either an exact show or focus call for the label counts; the call log holds everything done
  // since the application was built.
  for (const auto& c : agent.headless().calls()) {
    if (c == "show_window " + label || c == "focus_window " + label) return true;
  }
  return false;
}

// Reads the record back through the app's storage, so tests check what reached disk rather than
// the in-memory state.
std::optional<config::ConsentRecord> consent_on_disk(const CommandsApp& agent) {
  return config::load_consent(agent.app().storage());
}

// Keeps any backend traffic of a started agent on a local port where nothing listens.
std::string nowhere() {
  // Requests from a started agent fail at connect instead of reaching a real backend.
  return "http://127.0.0.1:" + std::to_string(closed_port());
}

// ---- consent -----------------------------------------------------------------------------------

TEST(Accept, FromTheConsentWindowWritesClosesShowsMain) {
  CommandsApp agent(CommandsOptions{.backend_env = nowhere(), .windows = {"consent"}});
  // Lower bound for the record's consentedAt.
  const auto before = Timestamp::now();
  agent.send("accept_consent_and_start_agent", json{{"locale", "vi"}}, "consent");
  // The calling window is closed by the command, so its page never gets the answer.
  ASSERT_TRUE(eventually([&] {
    auto main = agent.headless().window("main");
    return !agent.headless().window("consent") && main && main->visible;
  }));
  auto record = consent_on_disk(agent);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->consented);
  // Version "1" is the fixture's default org version, the one has_valid_consent is checked against
  // below.
  EXPECT_EQ(record->consentVersion, "1");
  EXPECT_EQ(record->locale, "vi");
  EXPECT_GE(record->consentedAt, before);
  EXPECT_TRUE(consent::has_valid_consent(agent.app(), "1"));
  EXPECT_TRUE(agent.headless().window("main")->focused);
  // The loops have started: the scheduled scan's first tick comes at once.
  EXPECT_TRUE(eventually([&] { return agent.shared().state->snapshot().last_scan.has_value(); }));
}

TEST(Accept, WithoutAConsentWindowStillWritesAndShowsMain) {
  CommandsApp agent(CommandsOptions{.backend_env = nowhere()});
  // With no calling window nothing is closed, so the call gets its answer, null.
  EXPECT_EQ(ok_value(agent.call("accept_consent_and_start_agent", json{{"locale", "en"}})), json(nullptr));
  EXPECT_TRUE(was_shown(agent, "main"));
  EXPECT_TRUE(consent::has_valid_consent(agent.app(), "1"));
  // A second accept writes again and goes through the same steps.
  EXPECT_EQ(ok_value(agent.call("accept_consent_and_start_agent", json{{"locale", "vi"}})), json(nullptr));
  EXPECT_EQ(consent_on_disk(agent)->locale, "vi");
}

TEST(Accept, TheFirstFailingStepIsAnsweredAndLaterStepsDoNotRun) {
  {
    // The record cannot be written: no window is touched.
    CommandsApp agent(CommandsOptions{.backend_env = nowhere()});
    // A directory at the temporary file's path makes the write fail; the record goes through this
    // temporary file, so the final consent file never appears.
    const fs::path tmp = agent.file("consent.json.tmp");
    fs::create_directories(tmp);
    EXPECT_EQ(rejection(agent.call("accept_consent_and_start_agent", json{{"locale", "vi"}})), "write " + tmp.string());
    EXPECT_FALSE(was_shown(agent, "main"));
    EXPECT_FALSE(fs::exists(agent.file(config::kConsentFile)));
  }
  {
    // The main window cannot be shown: the error is answered, the record stays written.
    CommandsApp agent(CommandsOptions{.backend_env = nowhere()});
    // The record is written before the main window is shown, so this failure leaves a valid
    // consent behind.
    agent.headless().fail("show_window", "no display for main");
    EXPECT_EQ(rejection(agent.call("accept_consent_and_start_agent", json{{"locale", "vi"}})), "no display for main");
    EXPECT_TRUE(consent::has_valid_consent(agent.app(), "1"));
  }
  {
    // Closing the consent window fails: answered to its page, main is not shown.
    CommandsApp agent(CommandsOptions{.backend_env = nowhere(), .windows = {"main", "consent"}});
    agent.headless().fail("close_window", "close refused");
    EXPECT_EQ(rejection(agent.call("accept_consent_and_start_agent", json{{"locale", "vi"}}, "consent")),
              "close refused");
    EXPECT_FALSE(was_shown(agent, "main"));
    EXPECT_TRUE(agent.headless().window("consent"));
  }
}

TEST(Decline, WritesADeclinedRecordLogsAndLeavesTheWindowOpen) {
  CommandsApp agent(CommandsOptions{.backend_env = nowhere(), .windows = {"consent"}});
  EXPECT_EQ(ok_value(agent.call("decline_consent", json{{"locale", "vi"}}, "consent")), json(nullptr));
  auto record = consent_on_disk(agent);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->consented);
  EXPECT_EQ(record->consentVersion, "1");
  // The decline notice carries the locale, and because no remote endpoint is configured it is only
  // logged, exactly once.
  EXPECT_EQ(agent.telemetry_notices("consent declined (locale=vi) — no remote endpoint configured, skipping"), 1u);
  EXPECT_TRUE(agent.headless().window("consent"));
  EXPECT_FALSE(agent.headless().window("main"));
  EXPECT_FALSE(consent::has_valid_consent(agent.app(), "1"));

  // Accepting later from the same window proceeds as usual.
  agent.send("accept_consent_and_start_agent", json{{"locale", "vi"}}, "consent");
  // A decline does not block a later accept from the same window.
  ASSERT_TRUE(eventually([&] { return !agent.headless().window("consent") && agent.headless().window("main"); }));
  EXPECT_TRUE(consent::has_valid_consent(agent.app(), "1"));
}

TEST(Decline, AFailedWriteIsAnsweredAndNothingIsLogged) {
  CommandsApp agent;
  const fs::path tmp = agent.file("consent.json.tmp");
  fs::create_directories(tmp);
  EXPECT_EQ(rejection(agent.call("decline_consent", json{{"locale", "vi"}})), "write " + tmp.string());
  // The notice is logged only after a good write, so a failed write leaves the log empty.
  EXPECT_EQ(agent.log_text(), "");
}

TEST(Consent, TheLocaleIsStoredAsSent) {
  CommandsApp agent;
  // One agent is reused; each decline overwrites the record, and the locale comes back byte for
  // byte, including empty, padded, quoted and non-ASCII values.
  for (const std::string locale : {"vi", "en", "", " en-US ", "x\"y\\z", "tiếng Việt"}) {
    ASSERT_EQ(ok_value(agent.call("decline_consent", json{{"locale", locale}})), json(nullptr)) << locale;
    EXPECT_EQ(consent_on_disk(agent)->locale, locale);
  }
}

TEST(RecordConsent, StoresTheCallersVersionWhichDoesNotCountForAnother) {
  CommandsApp agent;
  // record_consent takes an input object and answers the record it stored, as JSON.
  const json answer = ok_value(
      agent.call("record_consent", json{{"input", {{"consented", true}, {"consentVersion", "2"}, {"locale", "en"}}}}));
  auto record = config::from_json_value<config::ConsentRecord>(answer);
  ASSERT_TRUE(record);
  EXPECT_EQ(consent_on_disk(agent), *record);
  EXPECT_TRUE(record->consented);
  EXPECT_EQ(record->consentVersion, "2");
  // A record counts only for the version it names, here "2" but not the org's "1".
  EXPECT_FALSE(consent::has_valid_consent(agent.app(), "1"));
  EXPECT_TRUE(consent::has_valid_consent(agent.app(), "2"));
  // No window touched, nothing started.
  EXPECT_FALSE(was_shown(agent, "main"));
  // The file is the pretty form.
  EXPECT_EQ(agent.read_file(config::kConsentFile), config::to_json_pretty(*record));
}

// ---- scan ------------------------------------------------------------------------------------

TEST(RunScan, BeforeValidConsentNothingRuns) {
  struct Case {
    const char* what;
    std::optional<config::ConsentInput> consent;
  };
  // Each case builds its own agent; a missing, declined or other-version record must all give
  // kConsentRequired.
  for (const Case& c : {Case{"no consent file", std::nullopt}, Case{"declined", config::ConsentInput{false, "1", "vi"}},
                        Case{"accepted another version", config::ConsentInput{true, "0.9", "vi"}},
                        Case{"version differs in case", config::ConsentInput{true, "1 ", "vi"}}}) {
    SCOPED_TRACE(c.what);
    CommandsApp agent(CommandsOptions{.backend_env = nowhere()});
    if (c.consent)
      ASSERT_TRUE(consent::write_consent(agent.app(), c.consent->consented, c.consent->consentVersion, "vi"));
    // The command is refused before any scan, so neither the in-memory state nor the state file
    // gets a scan.
    EXPECT_EQ(rejection(agent.call("run_scan")), commands::kConsentRequired);
    EXPECT_FALSE(agent.shared().state->snapshot().last_scan);
    EXPECT_FALSE(fs::exists(agent.file(config::kAgentStateFile)));
  }
}

TEST(RunScan, WithValidConsentAnswersTheStoredScan) {
  config::AgentState state;
  // Diagnostics are off so that only the scan runs.
  state.diagnostics_enabled = false;  // no report
  CommandsApp agent(CommandsOptions{.state = state, .backend_env = nowhere()});
  ASSERT_TRUE(consent::write_consent(agent.app(), true, "1", "vi"));
  const json answer = ok_value(agent.call("run_scan"));
  auto scan = config::from_json_value<config::ScanResult>(answer);
  ASSERT_TRUE(scan) << answer.dump();
  auto stored = agent.shared().state->snapshot().last_scan;
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->scannedAt, scan->scannedAt);
  // The answered scan matches both the in-memory state and the reloaded state file, compared by
  // scannedAt.
  EXPECT_EQ(config::load_agent_state(agent.app().storage()).last_scan->scannedAt, scan->scannedAt);
}

TEST(RunScan, APipelineErrorIsAnswered) {
  config::AgentState state;
  state.diagnostics_enabled = false;
  CommandsApp agent(CommandsOptions{.state = state, .backend_env = nowhere()});
  ASSERT_TRUE(consent::write_consent(agent.app(), true, "1", "vi"));
  // Blocking the state file's temporary path makes saving the scan fail, and that write error is
  // the answer.
  const fs::path tmp = agent.file("agent_state.json.tmp");
  fs::create_directories(tmp);
  EXPECT_EQ(rejection(agent.call("run_scan")), "write " + tmp.string());
}

// ---- contact ----------------------------------------------------------------------------------

const std::string kSubject = "Korvane%20%E2%80%94%20c%C3%A2u%20h%E1%BB%8Fi%20t%E1%BB%AB%20nh%C3%A2n%20vi%C3%AAn";

TEST(ContactMail, TheLinkIsBuiltByteForByte) {
  struct Case {
    const char* what;
    json args;
    std::string it_email;
    std::string link;
  };
  // A missing or null message gives a default body; an empty message gives an empty body; reserved
  // characters are percent-encoded, a space as %20; the IT address goes in exactly as stored, even
  // when empty.
  const std::vector<Case> cases = {
      {"no message", json::object(), "it@acme.example",
       "mailto:it@acme.example?subject=" + kSubject + "&body=Xin%20ch%C3%A0o%20IT%2C%0A%0A"},
      {"null message", json{{"message", nullptr}}, "it@acme.example",
       "mailto:it@acme.example?subject=" + kSubject + "&body=Xin%20ch%C3%A0o%20IT%2C%0A%0A"},
      {"empty message", json{{"message", ""}}, "it@acme.example",
       "mailto:it@acme.example?subject=" + kSubject + "&body="},
      {"reserved characters", json{{"message", "a/b?c&d=e #1+2%"}}, "it@acme.example",
       "mailto:it@acme.example?subject=" + kSubject + "&body=a%2Fb%3Fc%26d%3De%20%231%2B2%25"},
      {"empty IT address", json{{"message", "x"}}, "", "mailto:?subject=" + kSubject + "&body=x"},
      {"address as stored", json{{"message", "x"}}, "it+help@acme.example",
       "mailto:it+help@acme.example?subject=" + kSubject + "&body=x"},
      {"letters of other scripts", json{{"message", "x"}}, "nhân.viên@công-ty.vn",
       "mailto:nhân.viên@công-ty.vn?subject=" + kSubject + "&body=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy of the default org with only the IT address changed.
    auto org = AgentFixture::default_org();
    org.itEmail = c.it_email;
    CommandsApp agent(CommandsOptions{.org = org});
    EXPECT_EQ(ok_value(agent.call("open_contact_it_mail", c.args)), json(nullptr));
    // Exactly one URL is opened, equal to the expected link.
    EXPECT_EQ(agent.headless().opened_urls(), std::vector<std::string>{c.link});
  }
}

// An IT address that would add to the link (a field such as attach=, another recipient, a header)
// opens nothing.
TEST(ContactMail, AnAddressThatIsNoPlainMailAddressOpensNothing) {
  // Rejected: query, fragment or separator characters, CR LF, tab, space, trailing non-ASCII
  // bytes, an embedded NUL, and a missing, doubled or misplaced @.
  const std::vector<std::string> addresses = {
      "it@example.org?attach=/home/user/.ssh/id_rsa&x=",
      "it@example.org&attach=/home/user/.ssh/id_rsa",
      "it@example.org#x",
      "it@example.org%3Fattach=/home/user/.ssh/id_rsa",
      "it@example.org,other@example.org",
      "it@example.org\r\nBcc: other@example.org",
      "it@example.org\t",
      "it@ex ample.org",
      "it@example.org\xc2\xa0",
      "it@example.org\xc2\x85",
      "it@example.org" + std::string(1, '\0') + "x",
      "a b&c@d",
      "it.example.org",
      "it@@example.org",
      "it@a@example.org",
      "@example.org",
      "it@",
      "it@example.org\xff",
  };
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    auto org = AgentFixture::default_org();
    org.itEmail = address;
    CommandsApp agent(CommandsOptions{.org = org});
    // Each address gets a fresh agent, the same fixed rejection text, and no opened URL.
    EXPECT_EQ(rejection(agent.call("open_contact_it_mail")), "Địa chỉ email IT không hợp lệ");
    EXPECT_TRUE(agent.headless().opened_urls().empty());
  }
}

TEST(ContactMail, AnOpenerFailureIsAnswered) {
  CommandsApp agent;
  agent.headless().fail("open_url", "no handler for mailto");
  // The opener's error text is passed on as the rejection.
  EXPECT_EQ(rejection(agent.call("open_contact_it_mail")), "no handler for mailto");
}

// ---- issue and mute -----------------------------------------------------------------------------

TEST(ReportIssue, LogsTheNoticeAndAnswersNull) {
  CommandsApp agent;
  // Braces reach the notice literally and an empty message still logs one notice; no file is
  // written to the data directory.
  for (const std::string message : {"", "Máy chạy chậm", "{} and {0}"}) {
    EXPECT_EQ(ok_value(agent.call("report_issue", json{{"message", message}})), json(nullptr));
    EXPECT_EQ(agent.telemetry_notices("issue report: " + message + " — no remote endpoint configured, skipping"), 1u)
        << message;
  }
  EXPECT_TRUE(fs::is_empty(agent.data_dir()));
}

TEST(ReportIssue, AMessageOnManyLinesIsLoggedOnOne) {
  CommandsApp agent;
  const std::string message =
      "M\xc3\xa1y ch\xe1\xba\xa1y ch\xe1\xba\xadm\r\n[2026-01-01T00:00:00Z INFO  x] \x1b]0;t\x07ok";
  EXPECT_EQ(ok_value(agent.call("report_issue", json{{"message", message}})), json(nullptr));
  EXPECT_EQ(agent.telemetry_notices(
                "issue report: M\xc3\xa1y ch\xe1\xba\xa1y ch\xe1\xba\xadm\\r\\n[2026-01-01T00:00:00Z INFO  x] "
                "\\u001b]0;t\\u0007ok \xe2\x80\x94 no remote endpoint configured, skipping"),
            1u);
  const std::string text = agent.log_text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// A mute is reported through the issue-report notice, with the hour count as given.
std::string mute_notice(const std::string& hours) {
  return "issue report: User muted notifications for " + hours +
         "h (event recorded for IT visibility). — no remote endpoint configured, skipping";
}

TEST(Mute, TheEndIsNowPlusTheHours) {
  // Zero and negative counts are accepted too; each case starts from a mute far later than the new
  // one, which the new mute replaces.
  for (int64_t hours : {24, 168, 0, -5, 1}) {
    SCOPED_TRACE(hours);
    config::AgentState state;
    state.notifications_muted_until = Timestamp::from_unix(4'000'000'000);  // a later mute replaces a longer one
    CommandsApp agent(CommandsOptions{.state = state});
    const auto before = Timestamp::now();
    EXPECT_EQ(ok_value(agent.call("mute_notifications", json{{"durationHours", hours}})), json(nullptr));
    const auto after = Timestamp::now();
    auto until = agent.shared().state->snapshot().notifications_muted_until;
    ASSERT_TRUE(until);
    // The end lies between now+hours taken before the call and after it.
    EXPECT_GE(*until, before.add_hours(hours));
    EXPECT_LE(*until, after.add_hours(hours));
    EXPECT_EQ(config::load_agent_state(agent.app().storage()).notifications_muted_until, until);
    // The getter answers the same instant, formatted with an offset.
    EXPECT_EQ(ok_value(agent.call("get_notifications_muted_until")), json(config::format_timestamp_offset(*until)));
    // The notice comes from a spawned task, so the test waits for it.
    EXPECT_TRUE(eventually([&] { return agent.telemetry_notices(mute_notice(std::to_string(hours))) == 1; }));
  }
}

TEST(Mute, HourCountsWhoseEndCannotBeHeldAreArgumentErrors) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // kMax / 3600 + 1 hours is more seconds than int64 holds; the ±8.77e12 counts fit in seconds but
  // lie past the end the state can hold, while 8e12 in the next test is accepted.
  for (int64_t hours :
       {kMax, kMin, kMax / 3600 + 1, kMin / 3600 - 1, int64_t{8'770'000'000'000}, int64_t{-8'770'000'000'000}}) {
    SCOPED_TRACE(hours);
    config::AgentState state;
    state.notifications_muted_until = Timestamp::from_unix(42);
    CommandsApp agent(CommandsOptions{.state = state});
    const std::string text = rejection(agent.call("mute_notifications", json{{"durationHours", hours}}));
    // The rejection begins with the invalid-type text for durationHours with an empty detail.
    EXPECT_EQ(text.rfind(shell::bridge_error::invalid_type("mute_notifications", "durationHours", ""), 0), 0u) << text;
    // A rejected count leaves the earlier mute, writes no file and logs nothing.
    EXPECT_EQ(agent.shared().state->snapshot().notifications_muted_until, Timestamp::from_unix(42));
    EXPECT_TRUE(fs::is_empty(agent.data_dir()));
    EXPECT_EQ(agent.log_text(), "");
  }
}

TEST(Mute, TheLargestHeldEndIsSavedAndReadsBack) {
  // About 900 million years ahead: far, but a time the state file holds and reads back.
  const int64_t hours = 8'000'000'000'000;
  CommandsApp agent;
  EXPECT_EQ(ok_value(agent.call("mute_notifications", json{{"durationHours", hours}})), json(nullptr));
  const auto until = agent.shared().state->snapshot().notifications_muted_until;
  ASSERT_TRUE(until);
  // The saved end reloads from disk unchanged.
  EXPECT_EQ(config::load_agent_state(agent.app().storage()).notifications_muted_until, until);
}

TEST(Mute, AFailedSaveIsAnsweredTheMuteHoldsAndNoEventIsRecorded) {
  CommandsApp agent;
  const fs::path tmp = agent.file("agent_state.json.tmp");
  fs::create_directories(tmp);
  // The save fails, but the new end stays in memory.
  EXPECT_EQ(rejection(agent.call("mute_notifications", json{{"durationHours", 24}})), "write " + tmp.string());
  EXPECT_TRUE(agent.shared().state->snapshot().notifications_muted_until);
  // The event task is spawned only after a good save; a later task on the same runtime shows it
  // was never queued before it.
  ASSERT_EQ(ok_value(agent.call("report_issue", json{{"message", "after"}})), json(nullptr));
  // Zero notices, so no mute event was queued.
  EXPECT_EQ(agent.telemetry_notices(mute_notice("24")), 0u);
}

}  // namespace
}  // namespace korvane::testing
