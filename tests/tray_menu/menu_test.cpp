/*
 * Drives tray setup, its menu choices and its click handling against a headless backend, and
 * checks what that backend recorded rather than a real desktop. The fixture builds a background
 * application whose three tray PNGs differ only in width, so the icon that setup picks can be read
 * back from its width. It then hands the application a shared config and agent state. Each test
 * calls setup_tray first, then feeds menu choices or tray events through the backend and reads its
 * call log, windows, page events and exit code. Work that lands on other threads is awaited with
 * wait_until.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "config/shared.hpp"
#include "config/state.hpp"
#include "shell/runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "testing/headless_backend.hpp"
#include "tray/status_icon.hpp"
#include "tray_menu/menu.hpp"

namespace korvane {
namespace {

using Json = nlohmann::json;

// Writes a PNG that is one pixel high, with every channel byte 0x80, creating the parent
// directories first.
void write_png(const std::filesystem::path& path, uint32_t width) {
  std::filesystem::create_directories(path.parent_path());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = 1;
  image.format = PNG_FORMAT_RGBA;
  // Four bytes per RGBA pixel, so width 3 gives 12 bytes.
  std::vector<uint8_t> pixels(width * 4, 0x80);
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

// Pixel bytes of the 1×1 icon declared in the application context, which setup is expected to
// replace with a resource image.
const uint8_t kDeclared[4] = {9, 9, 9, 9};

// The tray as the setup hook leaves it, on a running headless application whose pages may listen
// for events; diagnostics are off, so no scan here sends anything.
class TrayMenuTest : public ::testing::Test {
 protected:
  // home_env reads home.path(), which works because home is declared before home_env and is
  // therefore built first.
  TrayMenuTest() : home_env("HOME", home.path().c_str()) {
    // Widths 3, 5 and 7 are the only thing that tells the ok, warning and critical images apart in
    // the tray state.
    write_png(resources.path() / "icons" / "tray-ok.png", 3);
    write_png(resources.path() / "icons" / "tray-warning.png", 5);
    write_png(resources.path() / "icons" / "tray-critical.png", 7);
    shell::AppOptions options;
    options.config.data_dir = data.path();
    options.config.resource_dir = resources.path();
    options.context.tray.id = "main";
    // A 1×1 declared icon: the setup test expects width 3 afterwards, so the image on the tray
    // comes from tray-ok.png and not from this one.
    options.context.tray.icon = {1, 1, kDeclared};
    // Grants the main page event listening, which listen_on_main needs for its subscribe request
    // to be accepted.
    options.context.grants.push_back({"event:listen", {"main"}, true});
    bg.emplace(std::move(options));
    config::OrgConfig org;
    // The consent gate opens only for a record with this same version; the scan test shows that a
    // record for "3" is refused.
    org.consentVersion = "4";
    config::AgentState state;
    state.diagnostics_enabled = false;
    app().manage(std::make_shared<config::Shared>(org, state));
  }
  ~TrayMenuTest() override {
    app().runtime().shutdown();
    bg->stop(0);
  }
  const shell::App& app() const { return bg->app(); }
  shell::HeadlessBackend& headless() const { return bg->backend(); }
  // Reads the in-memory shared state; the scan test separately checks the copy persisted in
  // storage.
  std::optional<config::ScanResult> last_scan() const {
    return app().state<config::Shared>()->state->snapshot().last_scan;
  }
  // rfind with position 0 is a prefix test, so every backend call whose name starts with
  // set_tray_icon counts. Each scan pipeline adds exactly one.
  size_t icon_sets() const {
    size_t n = 0;
    for (const auto& c : headless().calls())
      if (c.rfind("set_tray_icon", 0) == 0) ++n;
    return n;
  }
  void consent() const {
    config::ConsentRecord r;
    r.consented = true;
    r.consentVersion = "4";
    ASSERT_TRUE(config::save_consent(app().storage(), r));
  }
  // False both when no "main" window has been created yet and when it exists but is hidden.
  bool main_visible() const {
    auto w = headless().window("main");
    return w && w->visible;
  }
  void choose(const std::string& id) const { headless().menu_choice("main", id); }
  // Subscribes the main page to "navigate" the way a loaded page would, through the event plugin.
  // Navigate events that reach it carry this handler id.
  void listen_on_main(uint64_t handler) const {
    headless().invoke(shell::InvokeRequest{"plugin:event|listen", Json{{"event", "navigate"}, {"handler", handler}},
                                           "main", shell::HeadlessBackend::kOrigin, handler});
  }
  std::vector<shell::PageEvent> navigate_events() const {
    std::vector<shell::PageEvent> out;
    for (const auto& e : headless().events())
      if (e.label == "main" && e.event.event == "navigate") out.push_back(e.event);
    return out;
  }

  // Members are destroyed in reverse order, so bg stops before the temporary directories it uses
  // are removed.
  testing::TempDir data, resources, home;
  testing::ScopedEnv home_env;
  std::optional<shell::BackgroundApp> bg;
};

// Checks that the menu keeps this order with one separator before quit, that every item is
// enabled, that the image comes from tray-ok.png marked as a template, and that a left click does
// not open the menu.
TEST_F(TrayMenuTest, SetupGivesTheDeclaredIconItsMenuImageTooltipAndClickRule) {
  ASSERT_TRUE(tray::setup_tray(app()));
  auto tray = headless().tray("main");
  ASSERT_TRUE(tray);
  const std::vector<shell::MenuItem> menu = {
      shell::MenuItem::item("open", "Mở Korvane"), shell::MenuItem::item("scan", "Quét lại"),
      shell::MenuItem::item("about", "Giới thiệu"), shell::MenuItem::make_separator(),
      shell::MenuItem::item("quit", "Thoát (chỉ IT)")};
  EXPECT_EQ(tray->menu, menu);
  for (const auto& item : tray->menu) EXPECT_TRUE(item.enabled);
  EXPECT_EQ(tray->icon.width, 3u);  // tray-ok.png
  EXPECT_TRUE(tray->icon_as_template);
  EXPECT_EQ(tray->tooltip, std::optional<std::string>("Korvane"));
  EXPECT_FALSE(tray->menu_on_left_click);
  // Setup creates no window; "main" appears only when a click or menu choice asks for it.
  EXPECT_EQ(app().window_labels().size(), 0u);
}

// The backend refuses set_tray_menu, and the framework's message must survive inside the returned
// error chain.
TEST_F(TrayMenuTest, SetupFailsWithTheFrameworksError) {
  headless().fail("set_tray_menu", "menu refused");
  auto s = tray::setup_tray(app());
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().chain().find("menu refused"), std::string::npos);
}

// A BackgroundApp with default options declares no tray icon, so setup has nothing to attach to.
TEST(TrayMenuSetup, WithoutADeclaredIconSetupFails) {
  shell::BackgroundApp bg;
  EXPECT_FALSE(tray::setup_tray(bg.app()));
}

TEST_F(TrayMenuTest, OnlyALeftButtonReleaseShowsTheMainWindow) {
  ASSERT_TRUE(tray::setup_tray(app()));
  using K = shell::TrayEventKind;
  using B = shell::MouseButton;
  using St = shell::ButtonState;
  struct Case {
    const char* name;
    K kind;
    B button;
    St state;
  };
  // A left press and a left double click are in this list too: only kind click together with left
  // button and state up opens the window.
  const Case quiet[] = {
      {"left press", K::click, B::left, St::down},
      {"right release", K::click, B::right, St::up},
      {"right press", K::click, B::right, St::down},
      {"middle release", K::click, B::middle, St::up},
      {"double click", K::double_click, B::left, St::up},
      {"enter", K::enter, B::left, St::up},
      {"move", K::move, B::left, St::up},
      {"leave", K::leave, B::left, St::up},
  };
  for (const auto& c : quiet) {
    SCOPED_TRACE(c.name);
    headless().tray_event(shell::TrayIconEvent{c.kind, "main", c.button, c.state, 1, 2});
    // has_value() being false means the window was never even created, not merely that it stayed
    // hidden.
    EXPECT_FALSE(headless().window("main").has_value());
  }
  // No consent needed.
  headless().tray_event(shell::TrayIconEvent{K::click, "main", B::left, St::up, 1, 2});
  EXPECT_TRUE(main_visible());
  // After a hide, a second left release must show the same window again and also give it focus.
  ASSERT_TRUE(app().hide_window("main"));
  headless().tray_event(shell::TrayIconEvent{K::click, "main", B::left, St::up, 1, 2});
  EXPECT_TRUE(main_visible());
  EXPECT_TRUE(headless().window("main")->focused);
}

// Consent is given first so that "scan"-like ids cannot be rejected by the gate alone. None of
// these near-misses (case, trailing space or newline, empty, unknown) may open a window, exit or
// emit an event. "open" at the end proves that the handler was still live.
TEST_F(TrayMenuTest, IdsAreComparedExactly) {
  ASSERT_TRUE(tray::setup_tray(app()));
  consent();
  for (const char* id : {"Open", "open ", "OPEN", "", "Quit", "quit ", "Scan", "about\n", "settings"}) {
    SCOPED_TRACE(id);
    choose(id);
  }
  EXPECT_TRUE(app().window_labels().empty());
  EXPECT_FALSE(headless().exit_code().has_value());
  EXPECT_TRUE(headless().events().empty());
  choose("open");
  EXPECT_TRUE(main_visible());
}

// Counts icon sets relative to what setup itself made. Two consented choices must give exactly two
// pipelines, and the count is checked again after runtime shutdown, so neither refused choice left
// work that lands late.
TEST_F(TrayMenuTest, ScanRunsOnlyBehindTheConsentGateAndEachChoiceRunsAPipeline) {
  ASSERT_TRUE(tray::setup_tray(app()));
  const size_t sets_after_setup = icon_sets();
  choose("scan");
  // Consent for another version does not open the gate either.
  config::ConsentRecord old;
  old.consented = true;
  old.consentVersion = "3";
  ASSERT_TRUE(config::save_consent(app().storage(), old));
  choose("scan");
  EXPECT_FALSE(last_scan().has_value());

  consent();
  choose("scan");
  choose("scan");
  // Each pipeline sets the tray image once.
  ASSERT_TRUE(testing::wait_until([&] { return icon_sets() == sets_after_setup + 2; }, std::chrono::seconds(20)));
  ASSERT_TRUE(last_scan().has_value());
  // The scan result is persisted to storage as well as held in the shared state.
  EXPECT_TRUE(config::load_agent_state(app().storage()).last_scan.has_value());
  // The two refused choices started nothing that lands later.
  app().runtime().shutdown();
  EXPECT_EQ(icon_sets(), sets_after_setup + 2);
}

// "about" on a hidden but subscribed page shows and focuses it, then sends "help" to handler 11.
// The event arrives asynchronously, hence the wait.
TEST_F(TrayMenuTest, AboutOnAHiddenWindowShowsItAndOpensTheHelpTab) {
  ASSERT_TRUE(tray::setup_tray(app()));
  choose("open");
  listen_on_main(11);
  ASSERT_TRUE(app().hide_window("main"));
  choose("about");
  EXPECT_TRUE(main_visible());
  EXPECT_TRUE(headless().window("main")->focused);
  ASSERT_TRUE(testing::wait_until([&] { return !navigate_events().empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(navigate_events()[0].payload, Json("help"));
  EXPECT_EQ(navigate_events()[0].handler, 11u);
}

// Here "about" must create the window, and no event exists until the page subscribes. Once it
// listens, exactly one "help" event arrives, so the navigation waits for a listener instead of
// being dropped or repeated.
TEST_F(TrayMenuTest, AboutReachesAMainPageThatTheSameChoiceCreated) {
  ASSERT_TRUE(tray::setup_tray(app()));
  choose("about");
  EXPECT_TRUE(main_visible());
  EXPECT_TRUE(navigate_events().empty());
  // The page loads and subscribes.
  listen_on_main(12);
  ASSERT_TRUE(testing::wait_until([&] { return !navigate_events().empty(); }, std::chrono::seconds(20)));
  ASSERT_EQ(navigate_events().size(), 1u);
  EXPECT_EQ(navigate_events()[0].payload, Json("help"));
}

TEST_F(TrayMenuTest, QuitEndsTheApplicationWithCodeZero) {
  ASSERT_TRUE(tray::setup_tray(app()));
  choose("quit");
  EXPECT_EQ(headless().exit_code(), std::optional<int>(0));
  // stop returns the 0 recorded by quit, not the 3 passed to it.
  EXPECT_EQ(bg->stop(3), 0);
}

}  // namespace
}  // namespace korvane
