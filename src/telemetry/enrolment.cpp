#include "telemetry/enrolment.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "config/json.hpp"
#include "config/state.hpp"
#include "korvane/build_settings.hpp"
#include "platform/atomic_file.hpp"
#include "telemetry/redaction.hpp"
#include "telemetry/system_info.hpp"
#include "telemetry/transport.hpp"
#include "util/log.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace korvane::telemetry {
namespace {

using util::log::Target;

// A read error (a directory in its place included) passes on to the next source; a stream
// iterator would throw it instead.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  auto text = platform::read_file(path, kMaxEnrolmentKeyFileBytes);
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::string choose_enrolment_key(const shell::App& app) {
  if (auto key = enrolment_key_from_env()) {
    util::log::info(Target::Telemetry, "using enrolment key from KV_ENROLMENT_KEY env var");
    return std::move(*key);
  }
  if (auto dir = config::ensure_app_data_dir(app.storage())) {
    const auto path = *dir / kEnrolmentKeyFile;
    if (auto text = read_text_file(path)) {
      std::string key = util::trim_white_space(*text);
      if (!key.empty()) {
        util::log::info(Target::Telemetry, "using enrolment key from {}", path.string());
        return key;
      }
    }
  }
  util::log::warn(Target::Telemetry,
                  "falling back to baked demo enrolment key \xe2\x80\x94 install-time injection was not provided");
  return build::kFallbackEnrolmentKey;
}

void adopt_org_name(const config::Shared& shared, const shell::App& app, const std::string& pushed,
                    const std::vector<std::string>& secrets) {
  // Trimmed first: what the secrets leave of the name is kept as it comes out.
  const std::string name = redact_secrets(util::trim_white_space(pushed), secrets);
  if (name.empty()) return;
  const bool differs = shared.org->with_read([&](const config::OrgConfig& o) { return o.name != name; });
  if (!differs) return;
  shared.org->with_write([&](config::OrgConfig& o) { o.name = name; });
  if (auto saved = config::save_org_config(shared, app.storage()); !saved)
    util::log::warn(Target::Telemetry, "failed to persist org name from enrol: {}", saved.error().chain());
}

std::optional<config::EnrolmentState> enrolment_in_force(const config::Shared& shared) {
  auto stored = shared.state->with_read([](const config::AgentState& s) { return s.enrolment; });
  if (stored && config::has_credentials(*stored)) return stored;
  return std::nullopt;
}

// One enrolment at a time for the application: the heartbeat's first tick and the first report
// both find none, and two requests would give the machine two devices. A caller that finds an
// attempt in flight waits for it and takes its result, credentials or error, without sending.
class EnrolmentFlight {
 public:
  template <typename Attempt>
  util::Result<config::EnrolmentState> join_or_run(Attempt attempt) {
    std::shared_ptr<Outcome> mine;
    {
      std::unique_lock lock(mu_);
      if (auto running = current_) {
        ++waiting_;
        done_.wait(lock, [&] { return running->has_value(); });
        --waiting_;
        return **running;
      }
      mine = current_ = std::make_shared<Outcome>();
    }
    try {
      auto result = attempt();
      finish(*mine, result);
      return result;
    } catch (...) {
      finish(*mine, util::fail("enrolment attempt ended unexpectedly"));
      throw;
    }
  }
  size_t waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  using Outcome = std::optional<util::Result<config::EnrolmentState>>;
  void finish(Outcome& outcome, const util::Result<config::EnrolmentState>& result) {
    {
      std::lock_guard lock(mu_);
      outcome = result;
      current_.reset();
    }
    done_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable done_;
  std::shared_ptr<Outcome> current_;
  size_t waiting_ = 0;
};

util::Result<config::EnrolmentState> enrol(const config::Shared& shared, const shell::App& app) {
  // An attempt that ended just before this one began may have stored its enrolment.
  if (auto current = enrolment_in_force(shared)) return *current;
  const auto stored = shared.state->with_read([](const config::AgentState& s) { return s.enrolment; });
  if (stored) {
    // Recorded, but the credentials were not in the store at start. Until the store can be read
    // nothing is sent; only its answer that the items do not exist means enrolling again.
    KORVANE_TRY(credentials, config::read_credentials(app.storage()));
    if (credentials) {
      config::EnrolmentState loaded = *stored;
      loaded.device_key = std::move(credentials->first);
      loaded.hmac_secret = std::move(credentials->second);
      return shared.state->with_write([&](config::AgentState& s) {
        s.enrolment = loaded;
        return loaded;
      });
    }
    // The items are gone from the store: the recorded enrolment can never sign again.
    shared.state->with_write([](config::AgentState& s) {
      if (s.enrolment && !config::has_credentials(*s.enrolment)) s.enrolment.reset();
    });
  }

  util::log::info(Target::Telemetry, "agent not enrolled \xe2\x80\x94 performing first-run enrolment");
  // The backend issues a device for every request; credentials the store cannot keep would leave
  // one behind that never reports.
  KORVANE_CHECK(app.storage().credentials().open_for_storing());
  const bool anonymize = shared.state->with_read([](const config::AgentState& s) { return s.anonymize_username; });
  std::string key = choose_enrolment_key(app);
  config::EnrolmentRequest request;
  note_enrolment_key_sent(key);
  request.enrollment_key = std::move(key);
  request.system = build_system_info(anonymize);
  request.agent_version = kAgentVersion;
  const std::string body = config::to_json_compact(request);

  KORVANE_TRY(gz, gzip_bytes(body));
  const std::string url = resolve_backend_url(shared) + kEnrolPath;
  KORVANE_TRY(client, build_http_client(client_options(app)));

  auto response =
      client.post(url, {"Content-Type: application/json", "Content-Encoding: gzip", "Accept-Encoding: gzip"}, gz);
  if (!response) return util::fail(std::move(response.error()).context("POST /enrol"));
  if (response->body_error) return util::fail(std::move(*response->body_error).context("read enrol response"));

  if (response->status < 200 || response->status > 299) {
    util::Error rejected =
        util::Error::format("enrol rejected: HTTP {} \xe2\x80\x94 {}", status_text(response->status),
                            quoted_reply_body(response->body, echoable_secrets(stored ? &*stored : nullptr)));
    record_telemetry_status(shared, app, "enrol", rejected);
    return util::fail(std::move(rejected));
  }

  auto reply = config::from_json_text<config::EnrolmentResponse>(response->body);
  // The reader's message may quote the reply, whose credentials must not travel further.
  if (!reply) return util::fail("parse enrol response");
  // Such a key could never be sent in a header; staying unenrolled lets the next attempt ask again.
  if (std::any_of(reply->device_key.begin(), reply->device_key.end(),
                  [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; }))
    return util::fail(util::Error("device_key holds a control character").context("parse enrol response"));

  config::EnrolmentState enrolment;
  enrolment.device_key = std::move(reply->device_key);
  enrolment.hmac_secret = std::move(reply->hmac_secret);
  // The reply's texts that are kept, logged or shown may echo the key sent or the credentials issued.
  const auto secrets = echoable_secrets(&enrolment);
  enrolment.tenant_id = redact_secrets(std::move(reply->tenant_id), secrets);
  enrolment.enrolled_at = config::Timestamp::now();
  shared.state->with_write([&](config::AgentState& s) { s.enrolment = enrolment; });
  if (auto saved = config::save_agent_state(shared, app.storage()); !saved)
    return util::fail(std::move(saved.error()).context("persist enrolment state"));

  if (reply->org_name) adopt_org_name(shared, app, *reply->org_name, secrets);

  if (auto dir = config::ensure_app_data_dir(app.storage())) {
    // Only the file: remove() would also take an empty directory of that name.
    const auto key_file = *dir / kEnrolmentKeyFile;
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(key_file, ec)) && !ec)
      std::filesystem::remove(key_file, ec);
  }

  record_telemetry_status(shared, app, "enrol", std::nullopt);
  util::log::info(Target::Telemetry, "enrolled into tenant {}", util::cut_for_log(enrolment.tenant_id));
  return enrolment;
}

}  // namespace

util::Result<config::EnrolmentState> ensure_enrolled(const config::Shared& shared, const shell::App& app) {
  if (auto current = enrolment_in_force(shared)) return *current;
  return app.state_or_make<EnrolmentFlight>()->join_or_run([&] { return enrol(shared, app); });
}

size_t enrolment_waiters(const shell::App& app) {
  auto flight = app.state<EnrolmentFlight>();
  return flight ? flight->waiting() : 0;
}

}  // namespace korvane::telemetry
