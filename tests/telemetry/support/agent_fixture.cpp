/*
 * Runs a headless BackgroundApp against a fake backend, with temporary data and resource
 * directories, an in-memory credential store by default and every log line captured. The
 * constructor clears proxy and key variables, points KORVANE_BACKEND at the fake backend and
 * writes one tray icon per scan level, each with its own width. It then registers the shared org
 * and agent state with the app. Tests read the state file, the tray icon width and the captured
 * logs through the accessors. make_scan and report_and_update_tray build inputs and repeat the
 * agent's report-then-tray step.
 */
#include "support/agent_fixture.hpp"

#include <png.h>

#include <fstream>
#include <iterator>

#include "shell/runtime.hpp"
#include "support/https_helper.hpp"
#include "telemetry/report.hpp"
#include "tray/status_icon.hpp"
#include "util/log.hpp"

namespace korvane::testing {
namespace {

// One RGBA pixel for the 1x1 icon the tray is declared with; tray_width reads its width of 1 as
// "no level icon set yet".
const uint8_t kDeclaredIcon[4] = {1, 2, 3, 4};

// Writes a one-pixel-high image whose bytes are all 0x80; only the width matters to the tests. The
// write's result is not checked.
void write_png(const std::filesystem::path& path, uint32_t width) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = 1;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(width * 4, 0x80);
  png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr);
}

}  // namespace

// Keeps each message twice: level, logger name and raw payload as a line for count_log, and the
// formatted line appended to one text for whole-log searches.
void CaptureSink::sink_it_(const spdlog::details::log_msg& msg) {
  lines_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                    std::string(msg.payload.data(), msg.payload.size())});
  spdlog::memory_buf_t buf;
  formatter_->format(msg, buf);
  formatted_.append(buf.data(), buf.size());
}

// Gives each level its own width, none of them 1, so the icon width tells which level the tray
// shows; 0 is returned only for a value outside the three.
uint32_t tray_width_for(config::ScanStatus status) {
  switch (status) {
    case config::ScanStatus::Ok: return 3;
    case config::ScanStatus::Warning: return 5;
    case config::ScanStatus::Critical: return 7;
  }
  return 0;
}

config::OrgConfig AgentFixture::default_org() {
  config::OrgConfig o;
  o.name = "Acme";
  o.itEmail = "it@acme.example";
  o.dpoEmail = "dpo@acme.example";
  o.consentVersion = "1";
  return o;
}

AgentFixture::AgentFixture(config::OrgConfig org, config::AgentState state)
    : AgentFixture(std::move(org), std::move(state), nullptr, "") {}

AgentFixture::AgentFixture(std::shared_ptr<platform::CredentialStore> store, const std::string& bundle_id)
    : AgentFixture(default_org(), {}, std::move(store), bundle_id) {}

// The other constructors delegate here. The upper-case proxy variables and the enrolment key are
// cleared through members, and the lower-case proxy names by unsetenv.
AgentFixture::AgentFixture(config::OrgConfig org, config::AgentState state,
                           std::shared_ptr<platform::CredentialStore> store, const std::string& bundle_id)
    : backend_env_("KORVANE_BACKEND", backend_.url().c_str()),
      key_env_("KV_ENROLMENT_KEY", nullptr),
      http_proxy_("HTTP_PROXY", nullptr),
      https_proxy_("HTTPS_PROXY", nullptr),
      all_proxy_("ALL_PROXY", nullptr),
      no_proxy_("NO_PROXY", nullptr),
      store_(std::make_shared<platform::MemoryCredentialStore>()),
      sink_(std::make_shared<CaptureSink>()) {
  ::unsetenv("http_proxy");
  ::unsetenv("https_proxy");
  ::unsetenv("all_proxy");
  // Uses trace level with the capture sink, so every line a test checks is kept.
  util::log::init("trace", util::log::Style::Never, sink_);

  // Icons go under resources/icons, named per level.
  std::filesystem::create_directories(resources_.path() / "icons");
  for (auto s : {config::ScanStatus::Ok, config::ScanStatus::Warning, config::ScanStatus::Critical}) {
    const char* file = s == config::ScanStatus::Ok        ? "tray-ok.png"
                       : s == config::ScanStatus::Warning ? "tray-warning.png"
                                                          : "tray-critical.png";
    write_png(resources_.path() / "icons" / file, tray_width_for(s));
  }

  shell::AppOptions options;
  options.config.data_dir = data_.path();
  options.config.resource_dir = resources_.path();
  // A caller's store takes over; otherwise the fixture's MemoryCredentialStore is used.
  options.config.credentials = store ? std::move(store) : store_;
  options.config.bundle_id = bundle_id;
  options.context.tray.id = "main";
  options.context.tray.icon = shell::RgbaView{1, 1, kDeclaredIcon};
  bg_ = std::make_unique<shell::BackgroundApp>(std::move(options));
  use_build_https_helper(bg_->app());
  // Creates the shared org and state after the app exists, then hands them to it.
  shared_ = std::make_shared<config::Shared>(std::move(org), std::move(state));
  bg_->app().manage(shared_);
}

AgentFixture::~AgentFixture() {
  // Joins the tasks still running while the application's loop can still serve them.
  bg_->app().runtime().shutdown();
  bg_->stop(0);
  // Logging is reset last, once the app has stopped.
  util::log::init("", util::log::Style::Never);
}

std::optional<std::string> AgentFixture::read_file(const std::string& name) const {
  std::ifstream in(data_.path() / name, std::ios::binary);
  // Returns nullopt when the file cannot be opened, so a missing file differs from an empty one.
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<uint32_t> AgentFixture::tray_width() const {
  auto t = bg_->backend().tray("main");
  // Returns nullopt both when no tray exists and when it still shows the declared 1-pixel icon.
  if (!t || t->icon.width == 1) return std::nullopt;
  return t->icon.width;
}

size_t AgentFixture::tray_icon_sets() const {
  size_t n = 0;
  // rfind starting at position 0 acts as a prefix test: every backend call whose text starts with
  // set_tray_icon is counted.
  for (const auto& c : bg_->backend().calls())
    if (c.rfind("set_tray_icon", 0) == 0) ++n;
  return n;
}

size_t AgentFixture::count_log(spdlog::level::level_enum level, std::string_view target, std::string_view text) const {
  size_t n = 0;
  // Needs an exact match on level, logger name and message text.
  for (const auto& l : sink_->lines())
    if (l.level == level && l.target == target && l.text == text) ++n;
  return n;
}

std::optional<config::ScanStatus> report_and_update_tray(const shell::App& app, config::ScanResult scan) {
  // The level is empty when the report changed nothing, and then the tray is left alone.
  auto level = telemetry::send_report(app, std::move(scan));
  // As the agent does: a tray that cannot show the level is no failure of the report.
  if (level) util::ignore_result(tray::update_tray_icon(app, *level));
  return level;
}

config::ScanResult make_scan(const std::vector<std::pair<std::string, config::SoftwareStatus>>& entries) {
  config::ScanResult scan;
  scan.scannedAt = config::Timestamp::now();
  // For example, {"a", Free} and {"b", Attention} give totalSoftware 2 and attentionCount 1, with
  // fixed name, vendor, version and date for each entry.
  for (const auto& [id, status] : entries) {
    config::SoftwareEntry e;
    e.id = id;
    e.name = "App " + id;
    e.vendor = "Vendor";
    e.version = "1.0";
    e.installDate = "2026-01-02";
    e.status = status;
    scan.software.push_back(e);
    if (status == config::SoftwareStatus::Attention) ++scan.attentionCount;
  }
  scan.totalSoftware = scan.software.size();
  return scan;
}

}  // namespace korvane::testing
