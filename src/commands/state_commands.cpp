// The commands that read or change the organisation configuration and the agent state, and the
// two that report the device facts and the stored consent. Each lock is held only while fields
// are copied or changed: never across a save, an address resolution, a file read, a child
// process or the answer.
#include <string>

#include "commands/handlers.hpp"
#include "config/shared.hpp"
#include "config/state.hpp"
#include "inventory/os_license.hpp"
#include "telemetry/transport.hpp"

namespace korvane::commands::detail {
namespace {

// The answer to an address that is refused, naming what is wrong with it.
const char* refusal_of(telemetry::UrlFault fault) {
  switch (fault) {
    case telemetry::UrlFault::scheme: return "URL phải bắt đầu bằng https://";
    case telemetry::UrlFault::too_long: return "URL quá dài";
    case telemetry::UrlFault::control_or_white_space: return "URL không được chứa khoảng trắng hoặc ký tự điều khiển";
    case telemetry::UrlFault::host: return "Tên máy chủ trong URL không hợp lệ";
    case telemetry::UrlFault::port: return "Cổng trong URL không hợp lệ";
    case telemetry::UrlFault::user_info: return "URL không được chứa tên người dùng hoặc mật khẩu";
    case telemetry::UrlFault::malformed: break;
  }
  return "URL không hợp lệ";
}

// Reads one field of the agent state under its read lock.
template <typename F>
util::Result<std::invoke_result_t<F, const config::AgentState&>> read_state(const shell::Invocation& inv, F&& field) {
  KORVANE_TRY(shared, shared_of(inv));
  return shared->state->with_read(std::forward<F>(field));
}

// Changes the agent state under its write lock, then saves it with the lock released. The change
// stays in memory when the save fails.
template <typename F>
util::Result<Json> change_state(const shell::Invocation& inv, const config::Shared& shared, F&& change) {
  shared.state->with_write(std::forward<F>(change));
  KORVANE_CHECK(config::save_agent_state(shared, inv.app.storage()));
  return Json(nullptr);
}

util::Result<Json> set_flag(const shell::Invocation& inv, bool config::AgentState::*flag) {
  KORVANE_TRY(enabled, shell::arg<bool>(inv, "enabled"));
  KORVANE_TRY(shared, shared_of(inv));
  return change_state(inv, *shared, [&](config::AgentState& s) { s.*flag = enabled; });
}

}  // namespace

util::Result<Json> get_org_config(const shell::Invocation& inv) {
  KORVANE_TRY(shared, shared_of(inv));
  return record_answer(shared->org->snapshot());
}

util::Result<Json> get_backend_url(const shell::Invocation& inv) {
  KORVANE_TRY(shared, shared_of(inv));
  return Json(telemetry::resolve_backend_url(*shared));
}

util::Result<Json> set_backend_url(const shell::Invocation& inv) {
  KORVANE_TRY(url, shell::arg<std::string>(inv, "url"));
  KORVANE_TRY(shared, shared_of(inv));
  std::string address = telemetry::normalize_backend_url(url);

  std::optional<std::string> stored;
  if (!address.empty()) {
    if (auto fault = telemetry::adoptable_backend_url_fault(address)) return util::fail(refusal_of(*fault));
    stored = std::move(address);
  }
  shared->org->with_write([&](config::OrgConfig& org) { org.backendUrl = std::move(stored); });
  KORVANE_CHECK(config::save_org_config(*shared, inv.app.storage()));
  return Json(telemetry::resolve_backend_url(*shared));
}

util::Result<Json> get_device_info(const shell::Invocation&) {
  // The facts as found: the user name is never anonymised here.
  auto facts = inventory::collect_device_info();
  return Json{
      {"hostname", facts.hostname}, {"username", facts.username}, {"os", facts.os}, {"osVersion", facts.os_version}};
}

util::Result<Json> get_consent(const shell::Invocation& inv) {
  return record_answer(config::load_consent(inv.app.storage()));
}

util::Result<Json> get_last_scan(const shell::Invocation& inv) {
  KORVANE_TRY(scan, read_state(inv, [](const config::AgentState& s) { return s.last_scan; }));
  return record_answer(scan);
}

util::Result<Json> get_diagnostics_enabled(const shell::Invocation& inv) {
  KORVANE_TRY(on, read_state(inv, [](const config::AgentState& s) { return s.diagnostics_enabled; }));
  return Json(on);
}

util::Result<Json> set_diagnostics_enabled(const shell::Invocation& inv) {
  return set_flag(inv, &config::AgentState::diagnostics_enabled);
}

util::Result<Json> get_anonymize_username(const shell::Invocation& inv) {
  KORVANE_TRY(on, read_state(inv, [](const config::AgentState& s) { return s.anonymize_username; }));
  return Json(on);
}

util::Result<Json> set_anonymize_username(const shell::Invocation& inv) {
  return set_flag(inv, &config::AgentState::anonymize_username);
}

util::Result<Json> get_last_telemetry_status(const shell::Invocation& inv) {
  KORVANE_TRY(status, read_state(inv, [](const config::AgentState& s) { return s.last_telemetry_status; }));
  return record_answer(status);
}

util::Result<Json> get_last_telemetry_payload(const shell::Invocation& inv) {
  KORVANE_TRY(payload, read_state(inv, [](const config::AgentState& s) { return s.last_telemetry_payload; }));
  // Held with its object members in key order, so the page sees them sorted.
  if (!payload) return Json(nullptr);
  return Json(*payload);
}

util::Result<Json> get_notifications_muted_until(const shell::Invocation& inv) {
  KORVANE_TRY(until, read_state(inv, [](const config::AgentState& s) { return s.notifications_muted_until; }));
  if (!until) return Json(nullptr);
  return Json(config::format_timestamp_offset(*until));
}

util::Result<Json> unmute_notifications(const shell::Invocation& inv) {
  KORVANE_TRY(shared, shared_of(inv));
  return change_state(inv, *shared, [](config::AgentState& s) { s.notifications_muted_until.reset(); });
}

}  // namespace korvane::commands::detail
