/*
 * Drives the agent's whole start-up on the headless backend and checks what it leaves behind: the
 * data directory, the tray, which window opens, the loaded defaults and the backend traffic. The
 * StartUp fixture points the backend environment variable at a loopback fake backend, gives the
 * enrolment key variable nullptr and sets HOME to a temporary directory. Its data directory sits
 * two levels below a fresh temporary root. Tests may write org and consent files there first, then
 * call start(), which builds a BackgroundApp and waits for its ready event. Teardown shuts the
 * runtime down before stopping the loop.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent.hpp"
#include "app/app.hpp"
#include "app_windows/app_windows.hpp"
#include "config/shared.hpp"
#include "config/state.hpp"
#include "shell/runtime.hpp"
#include "support/https_helper.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "testing/headless_backend.hpp"
#include "testing/memory_credential_store.hpp"
#include "tray/status_icon.hpp"

namespace korvane {
namespace {

using testing::wait_until;

// Requests counted on this path show that the heartbeat loop has run at least once.
constexpr char kHeartbeatPath[] = "/api/v1/agents/heartbeat";

// Pixel bytes behind the 1×1 declared tray icon; the tests expect start-up to replace this image
// with the real one from the resource folder.
const uint8_t kDeclared[4] = {9, 9, 9, 9};

// Lists only the names of the directory's direct entries, not recursively and in no fixed order;
// directory_iterator throws if the directory is missing.
std::vector<std::string> files_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// Start-up on the headless backend: a data directory that does not exist yet, the real tray
// images, a loopback backend, and the setup hook and both window handlers registered.
class StartUp : public ::testing::Test {
 protected:
  // Members are built in declaration order, not in the order written here, so backend, root and
  // home already exist when their url() and path() are read.
  StartUp()
      : backend_env("KORVANE_BACKEND", backend.url().c_str()),
        key_env("KV_ENROLMENT_KEY", nullptr),
        home_env("HOME", home.path().c_str()),
        data_dir(root.path() / "not" / "yet") {}
  // Runs only if start() built an application; the runtime is shut down before the loop is
  // stopped, and bg, declared last, is gone before the environment is restored and the temporary
  // directories and fake backend go.
  ~StartUp() override {
    if (bg) {
      bg->app().runtime().shutdown();
      bg->stop(0);
    }
  }

  // The data directory does not exist when the fixture is built, so it is created first;
  // TempDir::write takes a path relative to the root, hence the conversion.
  void write(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories(data_dir);
    root.write(std::filesystem::relative(data_dir / name, root.path()).string(), content);
  }
  // The version is pasted into the JSON text unescaped, so callers pass only plain strings without
  // quotes or backslashes.
  void write_consent(bool consented, const std::string& version) const {
    write(config::kConsentFile, std::string(R"({"consented":)") + (consented ? "true" : "false") +
                                    R"(,"consentedAt":"2026-03-01T10:00:00Z","consentVersion":")" + version +
                                    R"(","locale":"vi"})");
  }
  // Only consentVersion varies; a consent record is valid when its version equals this one
  // exactly.
  void write_org(const std::string& version) const {
    write(config::kOrgConfigFile, R"({"name":"Acme","itEmail":"it@acme.example","dpoEmail":"dpo@acme.example",)"
                                  R"("consentVersion":")" +
                                      version + R"(","hardBlockOnDecline":false})");
  }

  // Builds and runs the application; true once the setup hook has succeeded.
  bool start(bool declare_tray = true) {
    shell::AppOptions options;
    options.config.data_dir = data_dir;
    options.config.resource_dir = resources();
    // Credentials live in an in-memory store for each run.
    options.config.credentials = std::make_shared<platform::MemoryCredentialStore>();
    // Without a declared tray the setup hook fails, which AFailedSetupEndsTheLoop relies on.
    if (declare_tray) {
      options.context.tray.id = "main";
      options.context.tray.icon = {1, 1, kDeclared};
    }
    // The test HTTPS helper is installed on the app before the real setup runs.
    options.setup = [](const shell::App& a) {
      testing::use_build_https_helper(a);
      return app::setup_app(a);
    };
    options.window_event = app_windows::handle_window_event;
    // The flag is set before the event reaches the app's own handler.
    bg.emplace(std::move(options), [this](const shell::App& a, const shell::RunEvent& e) {
      if (e.kind == shell::RunEvent::Kind::ready) ready = true;
      app::handle_run_event(a, e);
    });
    // Waiting also ends when the backend reports an exit code, so the trailing check is what tells
    // a failed setup from a ready one.
    return wait_until([&] { return ready.load() || bg->backend().exit_code().has_value(); }) && ready;
  }
  // The repository's own icons/ folder holds the three tray images.
  static std::filesystem::path resources() { return std::filesystem::path(KORVANE_SOURCE_DIR); }
  const shell::App& app() const { return bg->app(); }
  shell::HeadlessBackend& headless() const { return bg->backend(); }
  std::optional<config::ScanResult> last_scan() const {
    return app().state<config::Shared>()->state->snapshot().last_scan;
  }

  testing::FakeBackend backend;
  testing::ScopedEnv backend_env, key_env;
  testing::TempDir root, home;
  testing::ScopedEnv home_env;
  std::filesystem::path data_dir;
  // Atomic because the run-event callback writes it while the test thread reads it.
  std::atomic<bool> ready{false};
  // Empty until start(); the version-case test resets it so that each case starts a fresh
  // application.
  std::optional<shell::BackgroundApp> bg;
};

TEST_F(StartUp, FirstStartCreatesTheDirectoryWritesNothingAndAsksForConsent) {
  ASSERT_TRUE(start());
  EXPECT_TRUE(std::filesystem::is_directory(data_dir));
  EXPECT_TRUE(files_in(data_dir).empty());
  auto tray = headless().tray("main");
  ASSERT_TRUE(tray);
  // Five tray menu entries are expected on a first start.
  EXPECT_EQ(tray->menu.size(), 5u);
  EXPECT_EQ(tray->tooltip, std::optional<std::string>("Korvane"));
  // The real "ok" image from the resource folder, not the declared one or the fallback.
  EXPECT_GT(tray->icon.width, 1u);
  EXPECT_NE(tray->icon, tray::fallback_tray_icon());
  auto consent = headless().window("consent");
  ASSERT_TRUE(consent);
  EXPECT_TRUE(consent->visible);
  EXPECT_FALSE(headless().window("main").has_value());
  // The defaults are in force.
  EXPECT_EQ(app().state<config::Shared>()->org->snapshot(), config::default_org_config());
  EXPECT_EQ(app().state<config::Shared>()->state->snapshot(), config::default_agent_state());
  EXPECT_FALSE(last_scan().has_value());
  // No request reached the fake backend, since nothing starts before consent.
  EXPECT_TRUE(backend.order().empty());
}

// Org and consent both name version "3", so the consent gate passes and the scan and heartbeat
// loops run without any window.
TEST_F(StartUp, ValidConsentStartsBothLoopsAndOpensNoWindow) {
  write_org("3");
  write_consent(true, "3");
  ASSERT_TRUE(start());
  EXPECT_TRUE(app().window_labels().empty());
  ASSERT_TRUE(wait_until([&] { return last_scan().has_value(); }));
  ASSERT_TRUE(wait_until([&] { return backend.count(kHeartbeatPath) == 1; }));
  EXPECT_TRUE(app().window_labels().empty());
}

TEST_F(StartUp, TheEndOfTheLoopStopsTheAgentsLoops) {
  write_org("3");
  write_consent(true, "3");
  ASSERT_TRUE(start());
  auto owner = app().state<agent::Agent>();
  ASSERT_TRUE(owner);
  // One running pair while the app runs; stopping the loop must bring it to zero and still return
  // exit code 0.
  EXPECT_EQ(owner->running_pairs(), 1u);
  ASSERT_TRUE(wait_until([&] { return backend.count(kHeartbeatPath) == 1; }));
  EXPECT_EQ(bg->stop(0), 0);
  EXPECT_EQ(owner->running_pairs(), 0u);
}

// The org asks for "v3"; each case fails the exact match or has declined, and each must leave the
// agent idle.
TEST_F(StartUp, ConsentForAnotherVersionOpensTheConsentWindowAndStartsNothing) {
  struct Case {
    const char* name;
    bool consented;
    const char* version;
  };
  const Case cases[] = {
      {"older version", true, "2"},
      {"trailing space", true, "v3 "},
      {"other letter case", true, "V3"},
      {"declined", false, "v3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that start() does not return at once on the previous case's ready flag.
    ready = false;
    // Wiping the directory keeps earlier cases' files out of this one.
    std::filesystem::remove_all(data_dir);
    write_org("v3");
    write_consent(c.consented, c.version);
    ASSERT_TRUE(start());
    EXPECT_TRUE(headless().window("consent").has_value());
    EXPECT_FALSE(headless().window("main").has_value());
    EXPECT_FALSE(last_scan().has_value());
    EXPECT_TRUE(backend.order().empty());
    // Torn down by hand so the next start() can emplace a new application; the destructor later
    // finds bg empty.
    bg->app().runtime().shutdown();
    bg->stop(0);
    bg.reset();
  }
}

// Malformed org and state files load as the defaults, and the org file on disk still holds its
// original bytes.
TEST_F(StartUp, InvalidStateFilesGiveTheDefaultsSilentlyAndStayAsTheyWere) {
  write(config::kOrgConfigFile, "{not json");
  write(config::kAgentStateFile, "[1,2");
  ASSERT_TRUE(start());
  EXPECT_EQ(app().state<config::Shared>()->org->snapshot(), config::default_org_config());
  EXPECT_EQ(app().state<config::Shared>()->state->snapshot(), config::default_agent_state());
  std::ifstream org(data_dir / config::kOrgConfigFile);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(org), {}), "{not json");
}

TEST_F(StartUp, ReopenFollowsTheConsentGateAndClosingMainOnlyHidesIt) {
  ASSERT_TRUE(start());
  headless().reopen();
  EXPECT_FALSE(headless().window("main").has_value());
  // Consent for the default org's version lets the next reopen show the main window.
  write_consent(true, config::default_org_config().consentVersion);
  headless().reopen();
  ASSERT_TRUE(headless().window("main").has_value());
  // The close request is refused, and the main window is only hidden, so a later reopen shows the
  // same window again.
  EXPECT_FALSE(headless().request_close("main"));
  EXPECT_TRUE(headless().window("main").has_value());
  EXPECT_FALSE(headless().window("main")->visible);
  headless().reopen();
  EXPECT_TRUE(headless().window("main")->visible);
}

TEST_F(StartUp, AFailedSetupEndsTheLoop) {
  // No tray icon declared: the tray cannot be set up.
  EXPECT_FALSE(start(/*declare_tray=*/false));
  // A failed setup ends the loop with exit code 1, before any consent window is built.
  EXPECT_EQ(bg->stop(0), 1);
  EXPECT_FALSE(headless().window("consent").has_value());
}

// Resources are found in share/<executable name> beside the bin directory, and the web module
// under lib/<executable name>/.
TEST(ResourceDir, IsTheShareFolderBesideBin) {
  EXPECT_EQ(app::resource_dir_for("/opt/korvane/bin/korvane-agent"), "/opt/korvane/share/korvane-agent");
  EXPECT_EQ(app::resource_dir_for("/work/build/debug/bin/korvane-agent"), "/work/build/debug/share/korvane-agent");
  EXPECT_EQ(app::web_module_for("/opt/korvane/bin/korvane-agent"), "/opt/korvane/lib/korvane-agent/korvane-webview.so");
}

}  // namespace
}  // namespace korvane
