/*
 * Runs a headless app built from the real context with three windows: main, consent and settings.
 * It sends invocations the way a page would, to see which grants the framework enforces.
 * Facilities answer only to main or consent at the app's own origin. Malformed or ungranted names
 * get the not-allowed error and have no effect. get_org_config, answered by the test's own
 * handler, needs no grant.
 */
#include <gtest/gtest.h>

#include <string>

#include "context/context.hpp"
#include "shell/bridge.hpp"
#include "support/temp_dir.hpp"
#include "testing/headless_backend.hpp"

namespace korvane {
namespace {

// The context's grants as the framework applies them, through a page's invocation.
class WindowPermissions : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::AppOptions options;
    options.context = context::build_app_context(context::embedded_assets());
    // The raw pointer is kept before the unique_ptr moves into the options, so the test can later
    // invoke through the backend and inspect its windows.
    auto backend = std::make_unique<shell::HeadlessBackend>();
    headless = backend.get();
    options.backend = std::move(backend);
    // Answers only get_org_config; for any other command it returns false, declining it here.
    options.invoke = [](shell::Invocation& inv) {
      if (inv.command != "get_org_config") return false;
      inv.responder.resolve({{"name", "Org"}});
      return true;
    };
    auto built = shell::App::build(with_test_defaults(std::move(options)));
    ASSERT_TRUE(built) << built.error().chain();
    app.emplace(*built);
    // "settings" is in no grant's window list, so it serves both as a target and as a refused
    // caller.
    for (const char* label : {"main", "consent", "settings"}) {
      shell::WindowConfig w;
      w.label = label;
      w.page = "index.html";
      ASSERT_TRUE(app->build_window(w)) << label;
    }
  }

  shell::InvokeAnswer invoke(const std::string& command, const std::string& label, nlohmann::json args = {},
                             const std::string& origin = shell::HeadlessBackend::kOrigin) {
    shell::InvokeRequest req;
    req.command = command;
    req.body = args.is_null() ? nlohmann::json::object() : std::move(args);
    req.window_label = label;
    req.origin = origin;
    // Each request gets a new call id, so answers_for returns only this call's answers. Exactly
    // one answer is expected; if none arrives, a failed answer reading "no answer" is returned.
    req.call_id = ++call_id;
    headless->invoke(std::move(req));
    const auto answers = headless->answers_for(call_id);
    EXPECT_EQ(answers.size(), 1u) << command << " from " << label;
    return answers.empty() ? shell::InvokeAnswer{false, "no answer"} : answers.front();
  }

  static bool refused(const shell::InvokeAnswer& a, const std::string& command) {
    // A refusal is recognised only by the exact not_allowed error for the command, so other
    // failures do not count as refusals.
    return !a.ok && a.value == nlohmann::json(shell::bridge_error::not_allowed(command));
  }

  shell::HeadlessBackend* headless = nullptr;
  std::optional<shell::App> app;
  uint64_t call_id = 0;
};

TEST_F(WindowPermissions, BothWindowsMayUseTheGrantedFacilities) {
  struct Case {
    const char* command;
    nlohmann::json args;
  };
  const Case cases[] = {
      {"plugin:event|listen", {{"event", "navigate"}, {"target", {{"kind", "Any"}}}, {"handler", 7}}},
      {"plugin:os|platform", {}},
      {"plugin:os|version", {}},
      {"plugin:window|show", {{"label", "settings"}}},
      {"plugin:window|set_focus", {{"label", "settings"}}},
      {"plugin:window|hide", {{"label", "settings"}}},
      {"plugin:app|version", {}},
  };
  for (const char* label : {"main", "consent"}) {
    for (const auto& c : cases) {
      const auto a = invoke(c.command, label, c.args);
      // Only a refusal fails the test here; these calls may otherwise succeed or fail on their own
      // terms.
      EXPECT_FALSE(refused(a, c.command)) << label << " " << c.command;
    }
    const auto version = invoke("plugin:app|version", label);
    EXPECT_TRUE(version.ok);
    // Matches the context's package version, 0.1.5.
    EXPECT_EQ(version.value, "0.1.5");
    EXPECT_TRUE(invoke("plugin:os|platform", label).ok) << label;
  }
}

TEST_F(WindowPermissions, OperationsOutsideTheGrantsAreRefusedAndNothingRuns) {
  const char* commands[] = {"plugin:window|minimize", "plugin:window|set_size", "plugin:window|set_title",
                            "plugin:window|maximize", "plugin:os|arch",         "plugin:os|hostname",
                            "plugin:shell|execute",   "plugin:window|close|x",  "plugin:|close"};
  for (const char* label : {"main", "consent"}) {
    for (const char* c : commands) EXPECT_TRUE(refused(invoke(c, label, {{"label", "settings"}}), c)) << label << c;
  }
  // settings still exists, so none of the refused commands closed it.
  EXPECT_TRUE(headless->window("settings").has_value());
}

TEST_F(WindowPermissions, AThirdLabelOrAForeignPageGetsNoFacility) {
  for (const char* c : {"plugin:window|close", "plugin:event|listen", "plugin:os|platform"}) {
    EXPECT_TRUE(refused(invoke(c, "settings", {{"label", "settings"}}), c)) << c;
    // Even main is refused when the request comes from another origin.
    EXPECT_TRUE(refused(invoke(c, "main", {{"label", "settings"}}, "https://elsewhere.example"), c)) << c;
  }
  EXPECT_TRUE(headless->window("settings").has_value()) << "a refused close closes nothing";
}

TEST_F(WindowPermissions, ProgramCommandsNeedNoGrant) {
  // settings is included, so these commands pass whatever the label.
  for (const char* label : {"main", "consent", "settings"}) {
    const auto a = invoke("get_org_config", label);
    EXPECT_TRUE(a.ok) << label;
    EXPECT_EQ(a.value, (nlohmann::json{{"name", "Org"}}));
  }
}

TEST(ApplicationFromTheContext, KeepsItsDataInADirectoryNamedAfterTheIdentifier) {
  testing::TempDir dir;
  // XDG_DATA_HOME redirects the data root, and the directory name comes from the context's
  // identifier, not from config.bundle_id.
  testing::ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
  shell::AppOptions options;
  options.config.bundle_id = "vn.example.placeholder";
  options.context = context::build_app_context(context::embedded_assets());
  auto built = shell::App::build(with_test_defaults(std::move(options)));
  ASSERT_TRUE(built) << built.error().chain();
  EXPECT_EQ(*built->data_dir(), dir.path() / "vn.korvane.agent");
}

TEST_F(WindowPermissions, CloseFromAGrantedWindowCloses) {
  // A granted close from consent removes the settings window, the counterpart of the refused
  // closes above.
  const auto a = invoke("plugin:window|close", "consent", {{"label", "settings"}});
  EXPECT_TRUE(a.ok) << a.value.dump();
  EXPECT_FALSE(headless->window("settings").has_value());
}

}  // namespace
}  // namespace korvane
