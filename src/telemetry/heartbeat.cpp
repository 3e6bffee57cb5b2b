#include "telemetry/heartbeat.hpp"

#include "config/json.hpp"
#include "config/state.hpp"
#include "telemetry/enrolment.hpp"
#include "telemetry/redaction.hpp"
#include "telemetry/system_info.hpp"
#include "telemetry/transport.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace korvane::telemetry {
namespace {
using util::log::Target;
}  // namespace

void apply_remote_config(const config::Shared& shared, const shell::App& app, const config::RemoteConfig& remote,
                         const std::vector<std::string>& secrets) {
  bool adopted = false;
  if (remote.backend_url) {
    const std::string url = normalize_backend_url(*remote.backend_url);
    // Another scheme is ignored without a word; an https:// text that is no plain URL is refused aloud.
    if (url.rfind("https://", 0) == 0) {
      const bool differs = shared.org->with_read([&](const config::OrgConfig& o) { return o.backendUrl != url; });
      if (holds_secret(url, secrets)) {
        // Redacted it would be an address nobody chose; the warning leaves it out, secret and all.
        if (differs)
          util::log::warn(Target::Telemetry,
                          "refused server-pushed URL: it holds a credential the agent sent or was issued");
      } else if (!is_adoptable_backend_url(url)) {
        util::log::warn(Target::Telemetry, "refused server-pushed URL, not a plain https address: {}",
                        util::cut_for_log(url));
      } else if (differs) {
        shared.org->with_write([&](config::OrgConfig& o) { o.backendUrl = url; });
        util::log::info(Target::Telemetry, "re-pointed backend to server-pushed URL: {}", util::cut_for_log(url));
        adopted = true;
      }
    }
  }
  if (remote.org_name) {
    // Trimmed before the secrets go: blanks at its ends are never part of the name kept.
    const std::string name = redact_secrets(util::trim_white_space(*remote.org_name), secrets);
    if (!name.empty()) {
      const bool differs = shared.org->with_read([&](const config::OrgConfig& o) { return o.name != name; });
      if (differs) {
        shared.org->with_write([&](config::OrgConfig& o) { o.name = name; });
        util::log::info(Target::Telemetry, "adopted server-pushed org name: {}", util::cut_for_log(name));
        adopted = true;
      }
    }
  }
  if (!adopted) return;
  if (auto saved = config::save_org_config(shared, app.storage()); !saved)
    util::log::warn(Target::Telemetry, "failed to persist server-pushed remote config: {}", saved.error().chain());
}

util::Status send_heartbeat(const config::Shared& shared, const shell::App& app,
                            const config::EnrolmentState& enrolment) {
  // After two overlapping enrolments the set stored last is the one the backend keeps.
  const config::EnrolmentState credentials =
      shared.state->with_read([](const config::AgentState& s) { return s.enrolment; }).value_or(enrolment);
  const bool anonymize = shared.state->with_read([](const config::AgentState& s) { return s.anonymize_username; });

  config::HeartbeatRequest request;
  request.agent_version = kAgentVersion;
  request.system = build_system_info(anonymize);
  request.at = config::Timestamp::now();
  request.queue_depth = 0;
  const std::string body = config::to_json_compact(request);

  auto reply = post_signed(resolve_backend_url(shared), kHeartbeatPath, body, credentials, client_options(app));
  if (!reply) {
    record_telemetry_status(shared, app, "heartbeat", reply.error());
    return util::fail(std::move(reply.error()));
  }
  // An unreadable reply is one without pushed configuration.
  if (auto parsed = config::from_json_text<config::HeartbeatResponse>(*reply); parsed && parsed->remote_config) {
    // What is adopted is kept, logged and shown: a secret echoed in it must not be.
    apply_remote_config(shared, app, *parsed->remote_config, echoable_secrets(&credentials));
  }
  record_telemetry_status(shared, app, "heartbeat", std::nullopt);
  return {};
}

void heartbeat_tick(const shell::App& app) {
  const config::Shared& shared = shared_of(app);
  auto enrolment = ensure_enrolled(shared, app);
  if (!enrolment) {
    util::log::warn(Target::Lib, "enrolment attempt failed: {}", util::cut_for_log(enrolment.error().outermost()));
    return;
  }
  if (auto sent = send_heartbeat(shared, app, *enrolment); !sent)
    util::log::warn(Target::Lib, "heartbeat failed: {}", util::cut_for_log(sent.error().outermost()));
}

shell::PeriodicTimer run_heartbeat_loop(const shell::App& app, std::chrono::steady_clock::duration period) {
  // The timer lives inside the application; a strong handle here would keep it alive for ever.
  // Its ticks wait on the backend, so they run on the blocking pool and leave the workers free.
  return app.runtime().every_blocking(period, [weak = app.downgrade()](shell::Runtime::Clock::time_point) {
    if (auto strong = weak.lock()) heartbeat_tick(*strong);
  });
}

}  // namespace korvane::telemetry
