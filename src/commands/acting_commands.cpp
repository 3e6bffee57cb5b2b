// The commands by which the pages make the agent act: consent, scan, contact, issue and mute.
#include <fmt/format.h>

#include "agent/agent.hpp"
#include "app_windows/app_windows.hpp"
#include "commands/commands.hpp"
#include "commands/handlers.hpp"
#include "config/json.hpp"
#include "config/shared.hpp"
#include "config/state.hpp"
#include "consent/consent.hpp"
#include "shell/runtime.hpp"
#include "telemetry/notices.hpp"
#include "util/unicode.hpp"
#include "util/url.hpp"

namespace korvane::commands {

bool is_plain_mail_address(std::string_view address) {
  const size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  // "%" too: a handler that decodes the address would turn "%3F" into the start of the fields.
  if (address.find_first_of("?&#%,;:<>\"\\/[]()") != std::string_view::npos) return false;
  return !util::holds_control_or_white_space(address);
}

std::string contact_mail_link(const std::string& it_email, const std::optional<std::string>& message) {
  // The address goes in as stored; only the subject and the body are encoded.
  return fmt::format("mailto:{}?subject={}&body={}", it_email, util::percent_encode(kMailSubject),
                     util::percent_encode(message ? *message : std::string(kDefaultMailBody)));
}

void record_mute_event(int64_t hours) {
  telemetry::log_issue_report(
      fmt::format("User muted notifications for {}h (event recorded for IT visibility).", hours));
}

namespace detail {
namespace {

constexpr char kBadItEmail[] = "Địa chỉ email IT không hợp lệ";

std::string consent_version_of(const config::Shared& shared) {
  return shared.org->with_read([](const config::OrgConfig& org) { return org.consentVersion; });
}

// now + hours, when that instant is one the state file can hold and read back; none otherwise
// (an overflow, or a year beyond what timestamps are read in).
std::optional<config::Timestamp> mute_end(const config::Timestamp& now, int64_t hours) {
  int64_t offset = 0;
  int64_t seconds = 0;
  if (__builtin_mul_overflow(hours, int64_t{3600}, &offset) || __builtin_add_overflow(now.seconds, offset, &seconds)) {
    return std::nullopt;
  }
  const config::Timestamp end{seconds, now.nanos};
  auto back = config::parse_timestamp(config::format_timestamp(end));
  if (!back || *back != end) return std::nullopt;
  return end;
}

}  // namespace

util::Result<Json> mute_notifications(const shell::Invocation& inv) {
  KORVANE_TRY(hours, shell::arg<int64_t>(inv, "durationHours"));
  KORVANE_TRY(shared, shared_of(inv));
  auto end = mute_end(config::Timestamp::now(), hours);
  if (!end) {
    return util::fail(
        shell::arg_error(inv, "durationHours", fmt::format("{} hours from now is not a representable time", hours)));
  }
  shared->state->with_write([&](config::AgentState& s) { s.notifications_muted_until = *end; });
  KORVANE_CHECK(config::save_agent_state(*shared, inv.app.storage()));
  inv.app.runtime().spawn([hours] { record_mute_event(hours); });
  return Json(nullptr);
}

util::Result<Json> record_consent(const shell::Invocation& inv) {
  KORVANE_TRY(value, shell::arg_value(inv, "input"));
  auto input = config::from_json_value<config::ConsentInput>(*value);
  if (!input) return util::fail(shell::arg_error(inv, "input", input.error().outermost()));
  // The caller's version is stored as given; the consent gate decides whether it counts.
  KORVANE_TRY(record, consent::write_consent(inv.app, input->consented, input->consentVersion, input->locale));
  return record_answer(record);
}

util::Result<Json> open_contact_it_mail(const shell::Invocation& inv) {
  KORVANE_TRY(message, shell::optional_arg<std::string>(inv, "message"));
  KORVANE_TRY(shared, shared_of(inv));
  const std::string it_email = shared->org->with_read([](const config::OrgConfig& org) { return org.itEmail; });
  // The address goes into the link unencoded, so it must be one that cannot add fields or
  // recipients to it. An empty one leaves the recipient to the employee.
  if (!it_email.empty() && !is_plain_mail_address(it_email)) return util::fail(kBadItEmail);
  // Then through the same filter as a page's mailto: link.
  KORVANE_CHECK(inv.app.open_url(util::mailto_for_handler(contact_mail_link(it_email, message))));
  return Json(nullptr);
}

void run_scan(shell::Invocation inv) {
  // Nothing is scanned, stored or sent before the current notice has been accepted.
  if (!consent::has_current_consent(inv.app)) {
    inv.responder.respond(util::Result<Json>(util::fail(kConsentRequired)));
    return;
  }
  // The page gets the result of the run its request joined.
  auto responder = std::make_shared<shell::Responder>(std::move(inv.responder));
  agent::run_scan_pipeline(inv.app, [responder](const agent::PipelineResult& scan) {
    if (!scan) {
      responder->respond(util::Result<Json>(tl::unexpected(scan.error())));
      return;
    }
    responder->respond(record_answer(*scan));
  });
}

util::Result<Json> report_issue(const shell::Invocation& inv) {
  KORVANE_TRY(message, shell::arg<std::string>(inv, "message"));
  telemetry::log_issue_report(message);
  return Json(nullptr);
}

util::Result<Json> decline_consent(const shell::Invocation& inv) {
  KORVANE_TRY(locale, shell::arg<std::string>(inv, "locale"));
  KORVANE_TRY(shared, shared_of(inv));
  KORVANE_CHECK(consent::write_consent(inv.app, false, consent_version_of(*shared), locale));
  telemetry::log_consent_declined(locale);
  return Json(nullptr);
}

util::Result<Json> accept_consent_and_start_agent(const shell::Invocation& inv) {
  KORVANE_TRY(locale, shell::arg<std::string>(inv, "locale"));
  KORVANE_TRY(shared, shared_of(inv));
  KORVANE_CHECK(consent::write_consent(inv.app, true, consent_version_of(*shared), locale));
  if (auto consent = inv.app.get_window(app_windows::kConsentWindow)) KORVANE_CHECK(consent->close());
  KORVANE_CHECK(app_windows::show_main_window(inv.app));
  agent::start_agent(inv.app);
  return Json(nullptr);
}

}  // namespace detail
}  // namespace korvane::commands
