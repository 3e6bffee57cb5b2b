/*
 * Exercises the application handle over the headless backend: building it and its required
 * options, shared state and storage, weak handles, the declared tray icon, windows and their close
 * rules, the run loop's events and exit codes, and desktop services. Most tests build through
 * Harness, whose backend records what it was asked to do and can be told to fail a named operation
 * with a given message. Tests then compare the handle's view with the backend's record. Failures
 * are injected with fail and lifted with clear_failure, so a test can check that a failed step
 * leaves nothing behind and that the same label builds once the failure is gone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/fixture.hpp"
#include "support/temp_dir.hpp"

namespace korvane::shell {
namespace {

using ::testing::ElementsAre;
using testing::Harness;
using ::testing::HasSubstr;
using testing::window_config;

// Sixteen bytes, one four-byte pixel for each cell of the 2 by 2 icon declared below; the tray
// test later expects the backend to hold these exact bytes.
const uint8_t kPixels[16] = {255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 128, 0, 0, 0, 0};

// Context that declares one tray icon with id "main", so an app built from it creates that icon
// before any setup hook runs.
AppContext context_with_tray() {
  AppContext c;
  c.product_name = "Korvane";
  c.tray.id = "main";
  c.tray.icon = RgbaView{2, 2, kPixels};
  c.tray.icon_as_template = true;
  c.tray.menu_on_left_click = true;
  c.tray.tooltip = "Korvane";
  return c;
}

// Copies of App share one core: state managed through the copy is visible through the original,
// and asking for a type never managed yields null rather than an error.
TEST(AppHandle, KeepsDataDirResourcesAndManagedState) {
  korvane::testing::TempDir dir;
  AppConfig config;
  config.data_dir = dir.path();
  config.resource_dir = dir.path() / "res";
  App app = headless_app(config);
  EXPECT_EQ(*app.data_dir(), dir.path());
  EXPECT_EQ(app.resource_dir(), dir.path() / "res");
  App copy = app;
  copy.manage(std::make_shared<int>(5));
  EXPECT_EQ(*app.state<int>(), 5);
  EXPECT_EQ(app.state<double>(), nullptr);
}

// Each case leaves out exactly one of the three required inputs, so the build error must name that
// one.
TEST(AppHandle, BuildRefusesAMissingBackendStoreOrIdentifier) {
  struct Case {
    const char* name;
    bool backend, store, identifier;
    const char* error;
  };
  for (const auto& c : {Case{"backend", false, true, true, "no desktop backend given"},
                        Case{"store", true, false, true, "no credential store given"},
                        Case{"identifier", true, true, false, "no bundle identifier given"}}) {
    SCOPED_TRACE(c.name);
    AppOptions o;
    if (c.backend) o.backend = std::make_unique<HeadlessBackend>();
    if (c.store) o.config.credentials = std::make_shared<platform::MemoryCredentialStore>();
    if (c.identifier) o.context.identifier = "vn.example.app";
    auto built = App::build(std::move(o));
    ASSERT_FALSE(built);
    EXPECT_THAT(built.error().chain(), HasSubstr(c.error));
  }
}

// The storage view takes its service name from the bundle id and hands out the very credential
// store that was passed in, compared here by address.
TEST(AppHandle, StorageSpeaksForTheApplication) {
  korvane::testing::TempDir dir;
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  App app = headless_app({.bundle_id = "vn.example.app", .data_dir = dir.path(), .credentials = store});
  const platform::AppStorage storage = app.storage();
  EXPECT_EQ(storage.service(), "vn.example.app");
  EXPECT_EQ(*storage.data_dir(), dir.path());
  EXPECT_EQ(&storage.credentials(), store.get());
}

// A weak handle locks to the same core while an App lives and fails once the App is destroyed at
// the end of the inner scope.
TEST(AppHandle, WeakHandleLocksOnlyWhileTheApplicationLives) {
  WeakApp weak;
  EXPECT_FALSE(weak.lock());
  {
    App app = headless_app();
    weak = app.downgrade();
    auto locked = weak.lock();
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->core(), app.core());
  }
  EXPECT_FALSE(weak.lock());
}

// With no data_dir given, the data directory is derived from XDG_DATA_HOME plus the context's
// identifier, which also becomes the bundle id.
TEST(AppHandle, DataDirectoryIsNamedAfterTheContextsIdentifier) {
  korvane::testing::TempDir dir;
  korvane::testing::ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
  AppOptions o;
  o.context.identifier = "vn.example.other";
  Harness h(std::move(o));
  ASSERT_TRUE(h.app);
  EXPECT_EQ(h.a().bundle_id(), "vn.example.other");
  EXPECT_EQ(*h.a().data_dir(), dir.path() / "vn.example.other");
}

// The setup hook inspects the native tray as the backend recorded it from the declared context,
// and ends the loop itself so run returns.
TEST(Tray, DeclaredIconExistsOnceBuiltBeforeSetupRuns) {
  bool checked = false;
  HeadlessBackend* backend = nullptr;
  AppOptions o;
  o.context = context_with_tray();
  o.setup = [&](const App& app) -> util::Status {
    auto tray = app.tray_by_id("main");
    EXPECT_TRUE(tray);
    auto native = backend->tray("main");
    EXPECT_TRUE(native);
    if (native) {
      EXPECT_EQ(native->tooltip, "Korvane");
      EXPECT_EQ(native->title, std::nullopt);
      EXPECT_TRUE(native->icon_as_template);
      EXPECT_TRUE(native->menu_on_left_click);
      EXPECT_TRUE(native->menu.empty());
      EXPECT_EQ(native->icon.width, 2u);
      EXPECT_EQ(native->icon.pixels, std::vector<uint8_t>(kPixels, kPixels + 16));
    }
    checked = true;
    // Ends the loop so run returns the 0 checked below.
    app.exit(0);
    return {};
  };
  Harness h(std::move(o));
  // Filled in only after the Harness is built; the hook reads it through its reference capture
  // once run starts.
  backend = h.backend;
  ASSERT_TRUE(h.backend->tray("main"));  // before the loop runs at all
  EXPECT_EQ(h.a().run(), 0);
  EXPECT_TRUE(checked);
}

// A backend failure on create_tray during build surfaces its message in the build error, so no app
// exists without its declared icon.
TEST(Tray, FailingToCreateTheDeclaredIconFailsTheBuild) {
  auto backend = std::make_unique<HeadlessBackend>();
  backend->fail("create_tray", "no status notifier");
  AppOptions o;
  o.context = context_with_tray();
  o.backend = std::move(backend);
  auto built = App::build(with_test_defaults(std::move(o)));
  ASSERT_FALSE(built);
  EXPECT_THAT(built.error().chain(), HasSubstr("no status notifier"));
}

// Each setter is forwarded to the backend's native icon and also kept in the tray's config;
// lookups by id are case-sensitive.
TEST(Tray, SettingsReachTheNativeIconAndAreRemembered) {
  AppOptions o;
  o.context = context_with_tray();
  Harness h(std::move(o));
  auto tray = h.a().tray_by_id("main");
  ASSERT_TRUE(tray);
  EXPECT_FALSE(h.a().tray_by_id("Main"));

  // 16 by 16 pixels at four bytes each needs 1024 bytes; a buffer of another length, such as the
  // 10 bytes below, is refused.
  RgbaImage fallback{16, 16, std::vector<uint8_t>(1024, 0)};
  ASSERT_TRUE(tray->set_icon(fallback));
  ASSERT_TRUE(tray->set_tooltip("Korvane"));
  std::vector<MenuItem> menu = {MenuItem::item("open", "Mở Korvane"), MenuItem::item("quit", "Thoát (chỉ IT)"),
                                MenuItem::make_separator()};
  ASSERT_TRUE(tray->set_menu(menu));
  ASSERT_TRUE(tray->set_show_menu_on_left_click(false));

  auto native = h.backend->tray("main");
  ASSERT_TRUE(native);
  EXPECT_EQ(native->icon, fallback);
  EXPECT_FALSE(native->icon_as_template);  // a replaced image is ordinary unless asked
  EXPECT_EQ(native->menu, menu);
  EXPECT_FALSE(native->menu_on_left_click);
  EXPECT_EQ(tray->config().menu, menu);

  // A malformed image or menu never reaches the backend.
  EXPECT_FALSE(tray->set_icon(RgbaImage{16, 16, std::vector<uint8_t>(10)}));
  EXPECT_FALSE(tray->set_menu({MenuItem::item("", "no id")}));
  EXPECT_EQ(h.backend->tray("main")->icon, fallback);

  // After an injected set_tray_icon failure, the error's outermost message is the backend's and
  // the remembered config keeps the last image that did reach the backend.
  h.backend->fail("set_tray_icon", "icon write failed");
  auto failed = tray->set_icon(RgbaImage{1, 1, {1, 2, 3, 4}}, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().outermost(), "icon write failed");
  EXPECT_EQ(tray->config().icon, fallback);  // what the icon shows is unchanged
}

// Tray events pass to the handler only for this tray's id; each entry records kind, button and
// state as their numeric enumerator values, which the expected strings depend on.
TEST(Tray, ClicksAndMenuChoicesReachTheirHandlers) {
  AppOptions o;
  o.context = context_with_tray();
  Harness h(std::move(o));
  auto tray = *h.a().tray_by_id("main");
  std::vector<std::string> seen;
  tray.on_tray_event([&](const App&, const TrayIconEvent& e) {
    seen.push_back(fmt::format("{} {} {} {}", static_cast<int>(e.kind), static_cast<int>(e.button),
                               static_cast<int>(e.button_state), e.id));
  });
  tray.on_menu_event([&](const App&, const MenuEvent& e) { seen.push_back("menu " + e.item_id); });

  h.backend->tray_event({TrayEventKind::click, "main", MouseButton::left, ButtonState::down});
  h.backend->tray_event({TrayEventKind::click, "main", MouseButton::left, ButtonState::up});
  h.backend->tray_event({TrayEventKind::click, "main", MouseButton::right, ButtonState::up});
  h.backend->tray_event({TrayEventKind::enter, "main"});
  // This click and the menu choice below are for the tray "elsewhere" and must not reach the
  // handlers of "main".
  h.backend->tray_event({TrayEventKind::click, "elsewhere", MouseButton::left, ButtonState::up});
  h.backend->menu_choice("main", "scan");
  h.backend->menu_choice("elsewhere", "scan");
  EXPECT_THAT(seen, ElementsAre("0 0 1 main", "0 0 0 main", "0 1 0 main", "2 0 0 main", "menu scan"));
}

// Building a window hands the backend the config from window_config and leaves the window shown
// and focused; later steps use both the Window handle and the App's label-based calls.
TEST(Windows, BuildLookUpShowFocusHide) {
  Harness h;
  const App& app = h.a();
  EXPECT_FALSE(app.get_window("main"));
  auto built = app.build_window(window_config("main"));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->label(), "main");
  auto native = h.backend->window("main");
  ASSERT_TRUE(native);
  EXPECT_EQ(native->config.page, "main.html");
  EXPECT_EQ(native->config.min_inner_size, (Size{440, 560}));
  EXPECT_FALSE(native->config.resizable);
  EXPECT_TRUE(native->config.centred);
  EXPECT_TRUE(native->visible);
  EXPECT_TRUE(native->focused);

  // One window per label.
  auto again = app.build_window(window_config("main"));
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().outermost(), HasSubstr("\"main\""));

  auto win = app.get_window("main");
  ASSERT_TRUE(win);
  ASSERT_TRUE(win->hide());
  EXPECT_FALSE(h.backend->window("main")->visible);
  EXPECT_FALSE(win->state()->visible);
  ASSERT_TRUE(win->show());
  ASSERT_TRUE(win->set_focus());
  EXPECT_TRUE(win->state()->focused);
  EXPECT_EQ(win->state()->title, "title of main");

  // Each label-based operation is called through a member pointer; an unknown label is an error
  // that quotes the label.
  for (auto op : {&App::show_window, &App::hide_window, &App::focus_window, &App::close_window}) {
    auto r = (app.*op)("nowhere");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().outermost(), HasSubstr("\"nowhere\""));
  }
  EXPECT_THAT(app.window_labels(), ElementsAre("main"));
}

// A failed create_window leaves no window registered; a failed show on an existing window does not
// stop focusing it from succeeding.
TEST(Windows, BackendFailuresReachTheCaller) {
  Harness h;
  h.backend->fail("create_window", "no display");
  auto built = h.a().build_window(window_config("main"));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().outermost(), "no display");
  EXPECT_FALSE(h.a().get_window("main"));  // nothing half-built is remembered
  h.backend->clear_failure("create_window");
  ASSERT_TRUE(h.a().build_window(window_config("main")));
  h.backend->fail("show_window", "show failed");
  EXPECT_EQ(h.a().show_window("main").error().outermost(), "show failed");
  EXPECT_TRUE(h.a().focus_window("main"));
}

// A window whose first show failed is not left half-built anywhere: its label is free.
TEST(Windows, AWindowWhoseFirstShowFailedCanBeBuiltAgain) {
  Harness h;
  h.backend->fail("show_window", "no display");
  auto built = h.a().build_window(window_config("main"));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().outermost(), "no display");
  EXPECT_FALSE(h.a().get_window("main"));
  // The backend holds no window either, so the failed first show is undone natively as well as in
  // the handle.
  EXPECT_FALSE(h.backend->window("main"));
  h.backend->clear_failure("show_window");
  auto again = h.a().build_window(window_config("main"));
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_TRUE(h.backend->window("main")->visible);
  EXPECT_THAT(h.a().window_labels(), ElementsAre("main"));
}

// Fixture whose window_event handler logs every close request and destruction by label, and turns
// a close request on "main" into a hide with prevent_close. seen is declared before h, so it is
// built first and outlives the handler that writes into it.
struct CloseFixture : ::testing::Test {
  std::vector<std::string> seen;
  Harness h{[this] {
    AppOptions o;
    // The program's rule: the main window survives every close by hiding.
    o.window_event = [this](const Window& w, WindowEvent& e) {
      seen.push_back((e.kind() == WindowEvent::Kind::close_requested ? "close_requested " : "destroyed ") + w.label());
      if (e.kind() == WindowEvent::Kind::close_requested && w.label() == "main") {
        EXPECT_TRUE(w.hide());
        e.prevent_close();
      }
    };
    return o;
  }()};
};

// request_close reports false when the close was prevented; close_window through the handle passes
// through the same handler and also leaves the window registered.
TEST_F(CloseFixture, CancelledCloseKeepsTheWindowHidden) {
  ASSERT_TRUE(h.a().build_window(window_config("main")));
  EXPECT_FALSE(h.backend->request_close("main"));
  ASSERT_TRUE(h.a().get_window("main"));
  EXPECT_TRUE(h.backend->window("main"));
  EXPECT_FALSE(h.backend->window("main")->visible);
  // The same through the handle.
  ASSERT_TRUE(h.a().close_window("main"));
  EXPECT_TRUE(h.a().get_window("main"));
  EXPECT_THAT(seen, ElementsAre("close_requested main", "close_requested main"));
  ASSERT_TRUE(h.a().show_window("main"));
  EXPECT_TRUE(h.backend->window("main")->visible);
}

// Without prevent_close a close request goes ahead: the handler hears close_requested then
// destroyed, and both the handle's and the backend's records of the window are gone.
TEST_F(CloseFixture, OtherWindowsCloseAndAreForgotten) {
  ASSERT_TRUE(h.a().build_window(window_config("other")));
  EXPECT_TRUE(h.backend->request_close("other"));
  EXPECT_FALSE(h.a().get_window("other"));
  EXPECT_FALSE(h.backend->window("other"));
  EXPECT_THAT(seen, ElementsAre("close_requested other", "destroyed other"));
  // The label is free again.
  EXPECT_TRUE(h.a().build_window(window_config("other")));
}

// A native destruction reports only destroyed, with no close_requested; afterwards the label is
// unknown to show_window and free for build_window.
TEST_F(CloseFixture, AWindowTheSystemDestroysIsForgottenAndItsLabelBuildsAgain) {
  // Even one the user may not close.
  ASSERT_TRUE(h.a().build_window(window_config("consent", false)));
  h.backend->destroy_natively("consent");
  EXPECT_FALSE(h.a().get_window("consent"));
  EXPECT_TRUE(h.a().window_labels().empty());
  EXPECT_THAT(seen, ElementsAre("destroyed consent"));
  EXPECT_THAT(h.a().show_window("consent").error().outermost(), HasSubstr("\"consent\""));
  auto again = h.a().build_window(window_config("consent", false));
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_TRUE(h.backend->window("consent")->visible);
}

// A window built with false cannot be closed by the user: a native close request is refused before
// the handler hears of it, while close_window from the program runs the full close sequence.
TEST_F(CloseFixture, UserCannotCloseANonClosableWindowButTheProgramCan) {
  ASSERT_TRUE(h.a().build_window(window_config("consent", false)));
  EXPECT_FALSE(h.backend->request_close("consent"));
  EXPECT_TRUE(h.a().get_window("consent"));
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(h.a().close_window("consent"));
  EXPECT_FALSE(h.a().get_window("consent"));
  EXPECT_THAT(seen, ElementsAre("close_requested consent", "destroyed consent"));
}

// Each recorded string is the event kind as a number, has_visible_windows, and the exit code or -1
// when there is none.
TEST(RunEvents, ReopenExitRequestAndExitCode) {
  std::vector<std::string> seen;
  HeadlessBackend* backend = nullptr;
  AppOptions o;
  o.setup = [&](const App&) -> util::Status {
    // After the hook: a re-open during it waits for it (below).
    backend->post([&] {
      backend->reopen(true);
      backend->request_exit();
    });
    return {};
  };
  Harness h(std::move(o));
  backend = h.backend;
  int code = h.a().run([&](const App&, const RunEvent& e) {
    seen.push_back(fmt::format("{} {} {}", static_cast<int>(e.kind), e.has_visible_windows, e.code.value_or(-1)));
  });
  EXPECT_EQ(code, 0);
  // ready, reopen(visible), exit requested without a code, exit with 0.
  EXPECT_THAT(seen, ElementsAre("0 false -1", "1 true -1", "2 false -1", "3 false 0"));
}

// A re-open can come in while the setup hook still runs (a second launch right after the first);
// the run-event handler may rely on what the hook sets up, so it hears of the re-open only after
// the hook has succeeded, once however often it came, and not at all when the hook failed or a
// quit was asked for meanwhile.
TEST(RunEvents, ReopenDuringSetupWaitsForTheSetupHook) {
  // Each case varies how often setup re-opens, whether it requests exit during setup and whether
  // it fails, and gives the events, exit code and standard error expected.
  struct Case {
    const char* name;
    int reopens;
    bool exit_meanwhile;
    bool setup_fails;
    std::vector<std::string> seen;
    int code;
    std::string said;  // on standard error
  };
  const Case cases[] = {
      {"one re-open", 1, false, false, {"ready", "reopen set-up"}, 0, ""},
      {"three re-opens", 3, false, false, {"ready", "reopen set-up"}, 0, ""},
      {"quit meanwhile", 1, true, false, {"exit_requested", "ready", "exit"}, 0, ""},
      {"setup fails", 1, false, true, {"exit"}, 1, "error while running the setup hook: no tray\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessBackend* backend = nullptr;
    bool set_up = false;
    AppOptions o;
    o.setup = [&](const App&) -> util::Status {
      // The re-opens and the exit request are issued while the hook still runs, so the loop has to
      // hold them until it returns.
      for (int i = 0; i < c.reopens; ++i) backend->reopen();
      if (c.exit_meanwhile) backend->request_exit();
      // A failed hook ends the run with code 1 and a prefixed message on standard error, and no
      // ready or reopen event is delivered.
      if (c.setup_fails) return util::fail("no tray");
      set_up = true;
      return {};
    };
    Harness h(std::move(o));
    backend = h.backend;
    std::vector<std::string> seen;
    // The loop of a re-open that went through ends itself.
    ::testing::internal::CaptureStderr();
    const int code = h.a().run([&](const App& app, const RunEvent& e) {
      switch (e.kind) {
        case RunEvent::Kind::ready:
          seen.emplace_back("ready");
          // Exit is posted from ready only when setup did not already request one; its
          // exit_requested carries a code, which the handler does not record.
          if (!c.exit_meanwhile) backend->post([app] { app.exit(0); });
          break;
        case RunEvent::Kind::reopen: seen.push_back(set_up ? "reopen set-up" : "reopen too early"); break;
        case RunEvent::Kind::exit_requested:
          if (!e.code) seen.emplace_back("exit_requested");
          break;
        case RunEvent::Kind::exit: seen.emplace_back("exit"); break;
      }
    });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(code, c.code);
    if (!c.exit_meanwhile && !c.setup_fails) seen.pop_back();  // the test's own exit
    EXPECT_EQ(seen, c.seen);
  }
}

// A launch while another process of the application runs in the session: that one is asked to
// re-open, and this one makes no tray, runs no setup hook and ends at once with 0.
TEST(RunEvents, ALaunchBesideARunningInstanceMakesNothing) {
  // run_elsewhere makes the backend report another running instance; the raw pointer is taken
  // before the unique_ptr moves into the options.
  auto b = std::make_unique<HeadlessBackend>();
  HeadlessBackend* backend = b.get();
  backend->run_elsewhere();
  bool setup_ran = false;
  AppOptions o;
  o.backend = std::move(b);
  o.context = context_with_tray();
  o.setup = [&](const App&) -> util::Status {
    setup_ran = true;
    return {};
  };
  auto app = App::build(with_test_defaults(std::move(o)));
  ASSERT_TRUE(app) << app.error().chain();
  std::vector<RunEvent::Kind> seen;
  EXPECT_EQ(app->run([&](const App&, const RunEvent& e) { seen.push_back(e.kind); }), 0);
  EXPECT_FALSE(setup_ran);
  EXPECT_EQ(seen, std::vector<RunEvent::Kind>{RunEvent::Kind::exit});
  EXPECT_FALSE(backend->tray("main"));
  EXPECT_FALSE(app->tray_by_id("main"));
  // The call log holds only these two calls, so no tray was created.
  EXPECT_THAT(backend->calls(), ElementsAre("reopen_running_instance", "exit 0"));
}

// exit(7) from setup is reported once as exit_requested carrying 7, and the same code is both
// run's result and what the backend was told.
TEST(RunEvents, ExitWithACodeEndsTheLoopWithIt) {
  std::vector<std::optional<int>> requested;
  AppOptions o;
  o.setup = [](const App& app) -> util::Status {
    app.exit(7);
    return {};
  };
  Harness h(std::move(o));
  int code = h.a().run([&](const App&, const RunEvent& e) {
    if (e.kind == RunEvent::Kind::exit_requested) requested.push_back(e.code);
  });
  EXPECT_EQ(code, 7);
  EXPECT_THAT(requested, ElementsAre(std::optional<int>(7)));
  EXPECT_EQ(h.backend->exit_code(), 7);
}

// A failed setup hook ends run with code 1 before ready, and its message is written to standard
// error.
TEST(RunEvents, FailedSetupEndsTheLoop) {
  AppOptions o;
  o.setup = [](const App&) -> util::Status { return util::fail("menu could not be built"); };
  Harness h(std::move(o));
  bool ready = false;
  ::testing::internal::CaptureStderr();
  int code = h.a().run([&](const App&, const RunEvent& e) { ready = ready || e.kind == RunEvent::Kind::ready; });
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(ready);
  EXPECT_THAT(err, HasSubstr("menu could not be built"));
}

// Successful notifications are recorded by the backend; an injected failure comes back as the
// outermost error message for notify and as a failed result for open_url.
TEST(DesktopServices, NotificationsAndOpeningAreRecordedOrFail) {
  Harness h;
  ASSERT_TRUE(h.a().notify({"Korvane", "critical"}));
  ASSERT_EQ(h.backend->notifications().size(), 1u);
  EXPECT_EQ(h.backend->notifications()[0].body, "critical");
  h.backend->fail("notify", "no notification server");
  EXPECT_EQ(h.a().notify({"t", "b"}).error().outermost(), "no notification server");
  h.backend->fail("open_url", "no handler");
  EXPECT_FALSE(h.a().open_url("mailto:x@y.vn"));
}

// emit_to succeeds for a label with no window, and emit on a real window with no listeners
// succeeds, yet neither reaches the backend's event record.
TEST(Events, SendingToAWindowWithoutListenersDeliversNothing) {
  Harness h;
  EXPECT_TRUE(h.a().emit_to("main", "navigate", "help"));
  ASSERT_TRUE(h.a().build_window(window_config("main")));
  EXPECT_TRUE(h.a().get_window("main")->emit("navigate", "help"));
  EXPECT_TRUE(h.backend->events().empty());
}

}  // namespace
}  // namespace korvane::shell
