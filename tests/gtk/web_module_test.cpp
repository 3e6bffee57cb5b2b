#include "shell/gtk/web_module.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/gtk/gtk_backend.hpp"

namespace {

using namespace korvane;
using namespace korvane::shell;
namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "korvane-module-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Every way a module can be unusable fails with the module's own path in the message.
TEST(WebModuleLoader, AnUnusableModuleFailsNamingIt) {
  TempDir dir;
  const fs::path missing = dir.path / "korvane-webview.so";
  const fs::path text = dir.path / "text.so";
  std::ofstream(text) << "not a shared object\n";
  const fs::path truncated = dir.path / "truncated.so";
  {
    // The first bytes of a real module, as an interrupted copy leaves it.
    std::ifstream in(KORVANE_NO_ENTRY_MODULE, std::ios::binary);
    std::string head(512, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    std::ofstream(truncated, std::ios::binary) << head;
  }
  struct Case {
    fs::path module;
    const char* why;
  } cases[] = {
      {missing, "No such file"},
      {text, ""},
      {truncated, ""},
      {KORVANE_NO_ENTRY_MODULE, "it has no korvane_web_views_new"},
      // Bound when loaded: a function the program lacks fails here, not the process at its call.
      {KORVANE_MISSING_SYMBOL_MODULE, "undefined symbol: korvane_function_no_program_has"},
  };
  for (const auto& c : cases) {
    auto views = gtk::load_web_views(c.module, gtk::WebHost{});
    ASSERT_FALSE(views) << c.module;
    const std::string message = views.error().chain();
    EXPECT_NE(message.find("cannot load the web view module " + c.module.string()), std::string::npos) << message;
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
  }
  auto none = gtk::load_web_views({}, gtk::WebHost{});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().chain().find("no module given"), std::string::npos);
}

struct QuietEvents final : BackendEvents {
  void on_ready() override {}
  bool on_close_requested(const std::string&) override { return true; }
  void on_window_destroyed(const std::string&) override {}
  void on_reopen(bool) override {}
  void on_exit_requested() override {}
  void on_tray_event(const TrayIconEvent&) override {}
  void on_menu_event(const MenuEvent&) override {}
  void on_invoke(InvokeRequest) override {}
};

// A window that cannot have its web views fails alone: the loop runs on, and a later window
// tries the module again.
TEST(WebModuleLoader, AWindowWithoutItsModuleFailsAndTheBackendRunsOn) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display (run inside scripts/session --x11)";
  TempDir dir;
  gtk::GtkBackendOptions options;
  options.web_module = dir.path / "korvane-webview.so";
  auto backend = gtk::make_gtk_backend(options);
  QuietEvents events;
  AppContext context;
  context.identifier = "vn.korvane.loader-test";
  ASSERT_TRUE(backend->start(events, context));
  WindowConfig config;
  config.label = "main";
  config.visible = true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto window = backend->create_window(config);
    ASSERT_FALSE(window);
    EXPECT_EQ(
        window.error().chain().find("window main: cannot load the web view module " + options.web_module.string()), 0u)
        << window.error().chain();
  }
  bool ran = false;
  backend->post([&] {
    ran = true;
    backend->exit(7);
  });
  EXPECT_EQ(backend->run(), 7);
  EXPECT_TRUE(ran);
}

}  // namespace
