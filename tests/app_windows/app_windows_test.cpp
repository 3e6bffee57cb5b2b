#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app_windows/app_windows.hpp"
#include "config/shared.hpp"
#include "config/state.hpp"
#include "consent/consent.hpp"
#include "support/temp_dir.hpp"
#include "testing/headless_backend.hpp"

namespace korvane {
namespace {

using shell::RunEvent;

// A running headless application with the window handlers registered, a data directory of its
// own and the shared state managed, organisation consent version "2.0".
class AppWindows : public ::testing::Test {
 protected:
  AppWindows() {
    shell::AppOptions options;
    options.config.data_dir = data.path();
    options.window_event = app_windows::handle_window_event;
    bg.emplace(std::move(options), app_windows::handle_run_event);
    config::OrgConfig org;
    org.consentVersion = "2.0";
    bg->app().manage(std::make_shared<config::Shared>(org, config::AgentState{}));
  }
  const shell::App& app() const { return bg->app(); }
  shell::HeadlessBackend& headless() const { return bg->backend(); }

  void write_consent(bool consented, const std::string& version) const {
    ASSERT_TRUE(consent::write_consent(app(), consented, version, "vi"));
  }
  bool visible(const std::string& label) const {
    auto w = headless().window(label);
    return w && w->visible;
  }

  testing::TempDir data;
  std::optional<shell::BackgroundApp> bg;
};

TEST_F(AppWindows, EachWindowOpensWithItsPageSizeAndTitle) {
  struct Case {
    util::Status (*show)(const shell::App&);
    const char* label;
    const char* page;
    const char* title;
    shell::Size size;
    shell::Size min_size;
    bool closable;  // by the user
  };
  const Case cases[] = {
      {app_windows::show_consent_window,
       "consent",
       "consent.html",
       "Thông báo Quản lý Phần mềm",
       {600, 700},
       {520, 640},
       false},
      {app_windows::show_main_window, "main", "index.html", "Korvane", {480, 600}, {440, 560}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.show(app()));
    // What the open window reports, as a page's window query would see it.
    auto window = app().get_window(c.label);
    ASSERT_TRUE(window);
    auto state = window->state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->title, c.title);
    EXPECT_EQ(state->inner_size, c.size);
    EXPECT_TRUE(state->visible && state->focused);
    EXPECT_FALSE(state->resizable);
    EXPECT_EQ(state->closable, c.closable);
    // What only the backend sees: the page it loads, its least size, its place on the screen.
    auto native = headless().window(c.label);
    ASSERT_TRUE(native);
    EXPECT_EQ(native->config.page, c.page);
    EXPECT_EQ(native->config.min_inner_size, c.min_size);
    EXPECT_TRUE(native->config.centred);
  }
  // The consent window refuses the user's close; the main window's close is the handler's.
  EXPECT_FALSE(headless().request_close("consent"));
  EXPECT_TRUE(app().get_window("consent").has_value());
}

TEST_F(AppWindows, ASecondShowShowsAndFocusesTheOneWindow) {
  ASSERT_TRUE(app_windows::show_main_window(app()));
  ASSERT_TRUE(app().hide_window("main"));
  ASSERT_FALSE(visible("main"));
  ASSERT_TRUE(app_windows::show_main_window(app()));
  EXPECT_TRUE(visible("main"));
  EXPECT_TRUE(headless().window("main")->focused);
  size_t creates = 0;
  for (const auto& c : headless().calls())
    if (c.rfind("create_window", 0) == 0) ++creates;
  EXPECT_EQ(creates, 1u);
}

TEST_F(AppWindows, ShowErrorsArePassedOnAndAFailedShowSkipsTheFocus) {
  headless().fail("create_window", "no display");
  auto built = app_windows::show_main_window(app());
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().chain().find("no display"), std::string::npos);
  headless().clear_failure("create_window");

  ASSERT_TRUE(app_windows::show_main_window(app()));
  headless().fail("show_window", "cannot show");
  const auto before = headless().calls().size();
  auto shown = app_windows::show_main_window(app());
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().chain().find("cannot show"), std::string::npos);
  for (size_t i = before; i < headless().calls().size(); ++i)
    EXPECT_NE(headless().calls()[i].rfind("focus_window", 0), 0u) << "focus tried after a failed show";
  headless().clear_failure("show_window");

  headless().fail("focus_window", "cannot focus");
  EXPECT_FALSE(app_windows::show_main_window(app()));
}

TEST_F(AppWindows, ClosingMainHidesItAndOnlyMain) {
  ASSERT_TRUE(app_windows::show_main_window(app()));
  EXPECT_FALSE(headless().request_close("main"));
  EXPECT_TRUE(app().get_window("main").has_value());
  EXPECT_FALSE(visible("main"));
  // The same window comes back.
  ASSERT_TRUE(app_windows::show_main_window(app()));
  EXPECT_TRUE(visible("main"));

  // The consent window refuses a user's close by itself; a programmatic close is not intercepted.
  ASSERT_TRUE(app_windows::show_consent_window(app()));
  EXPECT_FALSE(headless().request_close("consent"));
  EXPECT_TRUE(app().get_window("consent").has_value());
  ASSERT_TRUE(app().close_window("consent"));
  EXPECT_FALSE(app().get_window("consent").has_value());

  // Any other label closes.
  auto other = app_windows::window_config("main");
  other.label = "Main";
  ASSERT_TRUE(app().build_window(other));
  EXPECT_TRUE(headless().request_close("Main"));
  EXPECT_FALSE(app().get_window("Main").has_value());
}

TEST_F(AppWindows, ReopenShowsTheWindowTheConsentGateAllows) {
  // Without consent: the consent window, also when the main window exists (hidden).
  ASSERT_TRUE(app_windows::show_main_window(app()));
  ASSERT_TRUE(app().hide_window("main"));
  headless().reopen();
  EXPECT_TRUE(visible("consent"));
  EXPECT_FALSE(visible("main"));

  // With consent: the same main window again, the consent window untouched.
  write_consent(true, "2.0");
  headless().reopen(/*has_visible_windows=*/true);
  EXPECT_TRUE(visible("main"));
  EXPECT_TRUE(headless().window("main")->focused);
}

TEST_F(AppWindows, ReopenWithValidConsentBuildsTheMainWindowWhenNoneExists) {
  write_consent(true, "2.0");
  headless().reopen();
  EXPECT_TRUE(visible("main"));
  EXPECT_FALSE(headless().window("consent").has_value());
}

TEST_F(AppWindows, ReopenWithoutSharedStateShowsTheConsentWindow) {
  testing::TempDir other;
  shell::AppOptions options;
  options.config.data_dir = other.path();
  shell::BackgroundApp bare(std::move(options), app_windows::handle_run_event);
  bare.backend().reopen();
  EXPECT_TRUE(bare.backend().window("consent").has_value());
  EXPECT_FALSE(bare.backend().window("main").has_value());
}

TEST_F(AppWindows, ExitRequestsAreNotCancelled) {
  ASSERT_TRUE(app_windows::show_consent_window(app()));
  headless().request_exit();
  EXPECT_EQ(bg->stop(5), 0);
}

}  // namespace
}  // namespace korvane
