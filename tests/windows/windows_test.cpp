/*
 * Tests the window module against a headless backend: the consent check against the organisation's
 * version, the fixed window table, show/hide/focus behaviour and its errors, the close handler,
 * and reopen routing. Each test gets a fresh fixture. It starts a BackgroundApp with the window
 * and run-event handlers, gives it its own temporary data directory and manages a Shared state
 * whose organisation consent version is "2.0". Helpers write consent records through the app's
 * storage and read window visibility back from the backend.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/shared.hpp"
#include "config/state.hpp"
#include "support/temp_dir.hpp"
#include "testing/headless_backend.hpp"
#include "windows/windows.hpp"

namespace korvane {
namespace {

using shell::RunEvent;

// A running headless application with the window handlers registered, a data directory of its
// own and the shared state managed, organisation consent version "2.0".
class WindowsTest : public ::testing::Test {
 protected:
  // The data directory goes into the options before the app is built. The Shared state is managed
  // once the app exists, so consent checks read "2.0".
  WindowsTest() {
    shell::AppOptions options;
    options.config.data_dir = data.path();
    options.window_event = windows::handle_window_event;
    bg.emplace(std::move(options), windows::handle_run_event);
    config::OrgConfig org;
    org.consentVersion = "2.0";
    bg->app().manage(std::make_shared<config::Shared>(org, config::AgentState{}));
  }
  const shell::App& app() const { return bg->app(); }
  shell::HeadlessBackend& headless() const { return bg->backend(); }

  // Because this helper is void, a failing ASSERT_TRUE ends only the helper, not the calling test.
  void write_consent(bool consented, const std::string& version) const {
    config::ConsentRecord r;
    r.consented = consented;
    r.consentVersion = version;
    r.locale = "vi";
    ASSERT_TRUE(config::save_consent(app().storage(), r));
  }
  // An absent window counts as not visible.
  bool visible(const std::string& label) const {
    auto w = headless().window(label);
    return w && w->visible;
  }

  // data is declared before bg, so it is destroyed after the app and the directory outlives it.
  testing::TempDir data;
  std::optional<shell::BackgroundApp> bg;
};

// The version must match the required string exactly, and the record must have consented true. A
// missing, empty or unparsable file counts as no consent rather than an error.
TEST_F(WindowsTest, ConsentIsValidOnlyForAnAcceptedRecordOfExactlyTheRequiredVersion) {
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
    // Removing the file before each case keeps a previous case's record from leaking in. A missing
    // file is not an error here.
    std::filesystem::remove(data.path() / config::kConsentFile);
    if (c.file) data.write(config::kConsentFile, *c.file);
    EXPECT_EQ(windows::has_valid_consent(app(), "2.0"), c.valid);
  }
  // Letter case counts too.
  write_consent(true, "v2");
  EXPECT_TRUE(windows::has_valid_consent(app(), "v2"));
  EXPECT_FALSE(windows::has_valid_consent(app(), "V2"));
}

// has_current_consent takes the required version from the managed OrgConfig on each call. Moving
// it to "2.1" invalidates the stored "2.0" record without touching the file.
TEST_F(WindowsTest, ConsentIsLookedUpAfreshAtEveryTest) {
  EXPECT_FALSE(windows::has_current_consent(app()));
  write_consent(true, "2.0");
  EXPECT_TRUE(windows::has_current_consent(app()));
  app().state<config::Shared>()->org->with_write([](config::OrgConfig& o) { o.consentVersion = "2.1"; });
  EXPECT_FALSE(windows::has_current_consent(app()));
}

// Both windows are fixed-size and centred. Only the consent window has closable false, and the
// main window is also focused once shown.
TEST_F(WindowsTest, WindowsAreBuiltFromTheirTable) {
  ASSERT_TRUE(windows::show_consent_window(app()));
  ASSERT_TRUE(windows::show_main_window(app()));
  auto consent = headless().window("consent");
  auto main = headless().window("main");
  ASSERT_TRUE(consent && main);

  EXPECT_EQ(consent->config.page, "consent.html");
  EXPECT_EQ(consent->config.title, "Thông báo Quản lý Phần mềm");
  EXPECT_EQ(consent->config.inner_size, (shell::Size{600, 700}));
  EXPECT_EQ(consent->config.min_inner_size, (shell::Size{520, 640}));
  EXPECT_FALSE(consent->config.resizable);
  EXPECT_FALSE(consent->config.closable);
  EXPECT_TRUE(consent->config.centred);

  EXPECT_EQ(main->config.page, "index.html");
  EXPECT_EQ(main->config.title, "Korvane");
  EXPECT_EQ(main->config.inner_size, (shell::Size{480, 600}));
  EXPECT_EQ(main->config.min_inner_size, (shell::Size{440, 560}));
  EXPECT_FALSE(main->config.resizable);
  EXPECT_TRUE(main->config.closable);
  EXPECT_TRUE(main->config.centred);
  EXPECT_TRUE(main->visible && main->focused);
}

// rfind(prefix, 0) == 0 is a prefix test. Exactly one create_window call shows that the second
// show reuses the hidden window.
TEST_F(WindowsTest, ASecondShowShowsAndFocusesTheOneWindow) {
  ASSERT_TRUE(windows::show_main_window(app()));
  ASSERT_TRUE(app().hide_window("main"));
  ASSERT_FALSE(visible("main"));
  ASSERT_TRUE(windows::show_main_window(app()));
  EXPECT_TRUE(visible("main"));
  EXPECT_TRUE(headless().window("main")->focused);
  size_t creates = 0;
  for (const auto& c : headless().calls())
    if (c.rfind("create_window", 0) == 0) ++creates;
  EXPECT_EQ(creates, 1u);
}

// Each backend failure reaches the caller with the backend's message in the error chain. A failed
// show must not be followed by a focus attempt, and a failed focus alone fails the whole show.
TEST_F(WindowsTest, ShowErrorsArePassedOnAndAFailedShowSkipsTheFocus) {
  headless().fail("create_window", "no display");
  auto built = windows::show_main_window(app());
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().chain().find("no display"), std::string::npos);
  headless().clear_failure("create_window");

  ASSERT_TRUE(windows::show_main_window(app()));
  headless().fail("show_window", "cannot show");
  const auto before = headless().calls().size();
  auto shown = windows::show_main_window(app());
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().chain().find("cannot show"), std::string::npos);
  // Only calls recorded after the failing show are checked.
  for (size_t i = before; i < headless().calls().size(); ++i)
    EXPECT_NE(headless().calls()[i].rfind("focus_window", 0), 0u) << "focus tried after a failed show";
  headless().clear_failure("show_window");

  headless().fail("focus_window", "cannot focus");
  EXPECT_FALSE(windows::show_main_window(app()));
}

// request_close returning false means the close was prevented. For main the handler hides the
// window instead. Labels match case-sensitively, so "Main" gets the default close.
TEST_F(WindowsTest, ClosingMainHidesItAndOnlyMain) {
  ASSERT_TRUE(windows::show_main_window(app()));
  EXPECT_FALSE(headless().request_close("main"));
  EXPECT_TRUE(app().get_window("main").has_value());
  EXPECT_FALSE(visible("main"));
  // The same window comes back.
  ASSERT_TRUE(windows::show_main_window(app()));
  EXPECT_TRUE(visible("main"));

  // The consent window refuses a user's close by itself; a programmatic close is not intercepted.
  ASSERT_TRUE(windows::show_consent_window(app()));
  EXPECT_FALSE(headless().request_close("consent"));
  EXPECT_TRUE(app().get_window("consent").has_value());
  ASSERT_TRUE(app().close_window("consent"));
  EXPECT_FALSE(app().get_window("consent").has_value());

  // Any other label closes.
  auto other = windows::window_config("main");
  other.label = "Main";
  ASSERT_TRUE(app().build_window(other));
  EXPECT_TRUE(headless().request_close("Main"));
  EXPECT_FALSE(app().get_window("Main").has_value());
}

// Reopen picks the window by consent, not by which windows exist.
TEST_F(WindowsTest, ReopenShowsTheWindowTheConsentGateAllows) {
  // Without consent: the consent window, also when the main window exists (hidden).
  ASSERT_TRUE(windows::show_main_window(app()));
  ASSERT_TRUE(app().hide_window("main"));
  headless().reopen();
  EXPECT_TRUE(visible("consent"));
  EXPECT_FALSE(visible("main"));

  // With consent: the same main window again, the consent window untouched.
  write_consent(true, "2.0");
  // Even when the backend reports visible windows, reopen with consent still shows and focuses
  // main.
  headless().reopen(/*has_visible_windows=*/true);
  EXPECT_TRUE(visible("main"));
  EXPECT_TRUE(headless().window("main")->focused);
}

TEST_F(WindowsTest, ReopenWithValidConsentBuildsTheMainWindowWhenNoneExists) {
  write_consent(true, "2.0");
  headless().reopen();
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(headless().window("consent").has_value());
}

// Without a managed Shared state, reopen falls back to the consent window and builds no main
// window.
TEST_F(WindowsTest, ReopenWithoutSharedStateShowsTheConsentWindow) {
  testing::TempDir other;
  shell::AppOptions options;
  options.config.data_dir = other.path();
  shell::BackgroundApp bare(std::move(options), windows::handle_run_event);
  bare.backend().reopen();
  EXPECT_TRUE(bare.backend().window("consent").has_value());
  EXPECT_FALSE(bare.backend().window("main").has_value());
}

// An exit request with the consent window open still lets the app stop with status 0.
TEST_F(WindowsTest, ExitRequestsAreNotCancelled) {
  ASSERT_TRUE(windows::show_consent_window(app()));
  headless().request_exit();
  EXPECT_EQ(bg->stop(5), 0);
}

}  // namespace
}  // namespace korvane
