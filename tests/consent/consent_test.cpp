/*
 * Tests the consent gate of a headless app. A record in the data directory counts only when it is
 * accepted and its version exactly equals the organisation's, and the record is read afresh on
 * each check. Each write replaces the whole file.
 */
#include "consent/consent.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/shared.hpp"
#include "config/state.hpp"
#include "support/temp_dir.hpp"
#include "testing/headless_backend.hpp"

namespace korvane {
namespace {

// A running headless application with a data directory of its own and the shared state managed,
// organisation consent version "2.0".
class ConsentGate : public ::testing::Test {
 protected:
  // Points the app at its own temporary directory, then manages a Shared state whose OrgConfig
  // requires version "2.0", the value that has_current_consent compares against.
  ConsentGate() {
    shell::AppOptions options;
    options.config.data_dir = data.path();
    bg.emplace(std::move(options));
    config::OrgConfig org;
    org.consentVersion = "2.0";
    bg->app().manage(std::make_shared<config::Shared>(org, config::AgentState{}));
  }
  const shell::App& app() const { return bg->app(); }

  void write_consent(bool consented, const std::string& version) const {
    // A failing ASSERT here returns from this helper only, not from the calling test.
    ASSERT_TRUE(consent::write_consent(app(), consented, version, "vi"));
  }

  testing::TempDir data;
  // Held in an optional so the app can be built in the constructor body after its options are
  // filled in.
  std::optional<shell::BackgroundApp> bg;
};

TEST_F(ConsentGate, ConsentIsValidOnlyForAnAcceptedRecordOfExactlyTheRequiredVersion) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // raw "consent.json"; nullopt: no file
    bool valid;
  };
  auto record = [](const char* consented, const char* version) {
    return std::string(R"({"consented":)") + consented + R"(,"consentedAt":"2026-01-01T00:00:00Z","consentVersion":")" +
           version + R"(","locale":"vi"})";
  };
  const Case cases[] = {
      {"accepted, same version", record("true", "2.0"), true},
      {"no file", std::nullopt, false},
      {"declined", record("false", "2.0"), false},
      {"older version", record("true", "1.0"), false},
      {"newer version", record("true", "3.0"), false},
      {"trailing space", record("true", "2.0 "), false},
      {"leading space", record("true", " 2.0"), false},
      {"empty file", std::string(), false},
      {"not JSON", std::string("{consented: true"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no file, so a record from an earlier case cannot leak into the next
    // one.
    std::filesystem::remove(data.path() / config::kConsentFile);
    if (c.file) data.write(config::kConsentFile, *c.file);
    // Versions are compared exactly: "2.0 " and " 2.0" both fail, and an empty or unparsable file
    // counts as no consent.
    EXPECT_EQ(consent::has_valid_consent(app(), "2.0"), c.valid);
  }
  // Letter case counts too.
  write_consent(true, "v2");
  EXPECT_TRUE(consent::has_valid_consent(app(), "v2"));
  EXPECT_FALSE(consent::has_valid_consent(app(), "V2"));
}

TEST_F(ConsentGate, ConsentIsLookedUpAfreshAtEveryTest) {
  EXPECT_FALSE(consent::has_current_consent(app()));
  write_consent(true, "2.0");
  EXPECT_TRUE(consent::has_current_consent(app()));
  // Raising the required version to "2.1" invalidates the stored "2.0" record without touching the
  // file.
  app().state<config::Shared>()->org->with_write([](config::OrgConfig& o) { o.consentVersion = "2.1"; });
  EXPECT_FALSE(consent::has_current_consent(app()));
}

TEST_F(ConsentGate, AnAnswerIsWrittenWithItsTextsUnchangedAndReplacesTheWholeFile) {
  // The version " 1 " and the empty locale are stored exactly as given, with no trimming or
  // checking.
  auto first = consent::write_consent(app(), true, " 1 ", "");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->consentVersion, " 1 ");
  EXPECT_EQ(config::load_consent(app().storage()), *first);
  auto second = consent::write_consent(app(), false, "2", "en");
  ASSERT_TRUE(second);
  EXPECT_EQ(config::load_consent(app().storage()), *second);
  // After two writes, no "consent.json.tmp" may be left in the data directory.
  EXPECT_FALSE(std::filesystem::exists(data.path() / "consent.json.tmp"));
}

}  // namespace
}  // namespace korvane
