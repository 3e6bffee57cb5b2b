#pragma once
// The command handlers as the dispatcher's table holds them. Internal to the commands layer.
#include <nlohmann/json.hpp>

#include "config/shared.hpp"
#include "shell/bridge.hpp"
#include "util/error.hpp"

namespace korvane::commands::detail {

// Answers keep their members in the order they were put in, so a record's keys reach the page in
// its declaration order.
using Json = nlohmann::ordered_json;
using Handler = util::Result<Json> (*)(const shell::Invocation& inv);
// A task command that answers through the invocation's responder once its work is done, without
// waiting for it on the worker.
using LaterHandler = void (*)(shell::Invocation inv);

// State commands.
util::Result<Json> get_org_config(const shell::Invocation& inv);
util::Result<Json> get_backend_url(const shell::Invocation& inv);
util::Result<Json> set_backend_url(const shell::Invocation& inv);
util::Result<Json> get_device_info(const shell::Invocation& inv);
util::Result<Json> get_consent(const shell::Invocation& inv);
util::Result<Json> get_last_scan(const shell::Invocation& inv);
util::Result<Json> get_diagnostics_enabled(const shell::Invocation& inv);
util::Result<Json> set_diagnostics_enabled(const shell::Invocation& inv);
util::Result<Json> get_anonymize_username(const shell::Invocation& inv);
util::Result<Json> set_anonymize_username(const shell::Invocation& inv);
util::Result<Json> get_last_telemetry_status(const shell::Invocation& inv);
util::Result<Json> get_last_telemetry_payload(const shell::Invocation& inv);
util::Result<Json> get_notifications_muted_until(const shell::Invocation& inv);
util::Result<Json> unmute_notifications(const shell::Invocation& inv);

// Acting commands.
util::Result<Json> mute_notifications(const shell::Invocation& inv);
util::Result<Json> record_consent(const shell::Invocation& inv);
util::Result<Json> open_contact_it_mail(const shell::Invocation& inv);
void run_scan(shell::Invocation inv);
util::Result<Json> report_issue(const shell::Invocation& inv);
util::Result<Json> decline_consent(const shell::Invocation& inv);
util::Result<Json> accept_consent_and_start_agent(const shell::Invocation& inv);

// The shared state, or the answer that it is not managed.
inline util::Result<std::shared_ptr<config::Shared>> shared_of(const shell::Invocation& inv) {
  return shell::require_state<config::Shared>(inv, "shared");
}

// A record in its compact JSON form, keys in declaration order, as the page receives it.
template <typename T>
util::Result<Json> record_answer(const T& record);
template <typename T>
util::Result<Json> record_answer(const std::optional<T>& record) {
  if (!record) return Json(nullptr);
  return record_answer(*record);
}

}  // namespace korvane::commands::detail
