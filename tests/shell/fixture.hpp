#pragma once
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "testing/headless_backend.hpp"

namespace korvane::shell::testing {

inline WindowConfig window_config(const std::string& label, bool closable = true) {
  WindowConfig c;
  c.label = label;
  c.page = label + ".html";
  c.title = "title of " + label;
  c.inner_size = {480, 600};
  c.min_inner_size = Size{440, 560};
  c.resizable = false;
  c.closable = closable;
  c.centred = true;
  return c;
}

// A headless application whose backend the test keeps a pointer to.
struct Harness {
  HeadlessBackend* backend = nullptr;
  std::optional<App> app;
  std::optional<util::Error> build_error;

  explicit Harness(AppOptions options = {}) {
    auto b = std::make_unique<HeadlessBackend>();
    backend = b.get();
    options.backend = std::move(b);
    auto built = App::build(with_test_defaults(std::move(options)));
    if (built) {
      app = *built;
    } else {
      build_error = built.error();
    }
  }
  // The application; a test that reaches for one that failed to build fails with the reason.
  [[nodiscard]] const App& a() const {
    if (!app) throw std::logic_error("the application was not built: " + (build_error ? build_error->chain() : ""));
    return *app;
  }

  // A page call from `label` at `origin`; returns the answers it got.
  std::vector<InvokeAnswer> call(const std::string& command, nlohmann::json args, const std::string& label = "main",
                                 std::string origin = HeadlessBackend::kOrigin) {
    uint64_t id = next_id++;
    backend->invoke(InvokeRequest{command, std::move(args), label, std::move(origin), id});
    return backend->answers_for(id);
  }
  uint64_t next_id = 1;
};

}  // namespace korvane::shell::testing
