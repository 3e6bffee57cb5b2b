/*
 * Routes a page's invocation to its handler by exact command name and sends the outcome back.
 * handle_invoke finds the name in a fixed table. Inline entries run and answer on the calling
 * thread. Task entries move the invocation onto the runtime: there a plain handler answers through
 * run_and_answer, or a later handler takes the invocation and answers by itself. record_answer
 * turns records into ordered JSON for those answers.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "commands/commands.hpp"
#include "commands/handlers.hpp"
#include "config/json.hpp"
#include "shell/runtime.hpp"

namespace korvane::commands {
namespace detail {

// The template is defined here rather than in the header, so it is compiled only for the types
// instantiated below.
template <typename T>
util::Result<Json> record_answer(const T& record) {
  return config::to_json_ordered(record);
}

// A call to record_answer with any other record type links only once an instantiation is added
// here.
template util::Result<Json> record_answer(const config::OrgConfig&);
template util::Result<Json> record_answer(const config::ScanResult&);
template util::Result<Json> record_answer(const config::TelemetryStatus&);
template util::Result<Json> record_answer(const config::ConsentRecord&);

}  // namespace detail

namespace {

// Inline commands run to completion on the thread that delivered the call (the main thread);
// task commands run on the runtime and answer when they are done.
enum class Runs { inline_call, task };

// A task entry with later set runs later and ignores handler. Inline entries and task entries
// without later use handler.
struct Command {
  std::string_view name;
  Runs runs;
  detail::Handler handler;
  detail::LaterHandler later = nullptr;
};

// The search is linear and stops at the first match, so a repeated name would leave its second
// entry unreachable.
constexpr std::array<Command, 21> kCommands{{
    {"get_org_config", Runs::inline_call, detail::get_org_config},
    {"get_backend_url", Runs::inline_call, detail::get_backend_url},
    {"set_backend_url", Runs::inline_call, detail::set_backend_url},
    {"get_device_info", Runs::inline_call, detail::get_device_info},
    {"get_consent", Runs::inline_call, detail::get_consent},
    {"get_last_scan", Runs::inline_call, detail::get_last_scan},
    {"get_diagnostics_enabled", Runs::inline_call, detail::get_diagnostics_enabled},
    {"set_diagnostics_enabled", Runs::inline_call, detail::set_diagnostics_enabled},
    {"get_anonymize_username", Runs::inline_call, detail::get_anonymize_username},
    {"set_anonymize_username", Runs::inline_call, detail::set_anonymize_username},
    {"get_last_telemetry_status", Runs::inline_call, detail::get_last_telemetry_status},
    {"get_last_telemetry_payload", Runs::inline_call, detail::get_last_telemetry_payload},
    {"get_notifications_muted_until", Runs::inline_call, detail::get_notifications_muted_until},
    {"unmute_notifications", Runs::inline_call, detail::unmute_notifications},
    {"mute_notifications", Runs::inline_call, detail::mute_notifications},
    {"record_consent", Runs::inline_call, detail::record_consent},
    {"open_contact_it_mail", Runs::inline_call, detail::open_contact_it_mail},
    {"run_scan", Runs::task, nullptr, detail::run_scan},
    {"report_issue", Runs::task, detail::report_issue},
    {"decline_consent", Runs::task, detail::decline_consent},
    {"accept_consent_and_start_agent", Runs::task, detail::accept_consent_and_start_agent},
}};

// The one place where a command's outcome goes back to the page.
void run_and_answer(detail::Handler handler, shell::Invocation& inv) {
  inv.responder.respond(handler(inv));
}

}  // namespace

bool handle_invoke(shell::Invocation& invocation) {
  // Exact bytes over the whole name: no trimming, no case folding, no prefixes.
  const auto* command =
      std::find_if(kCommands.begin(), kCommands.end(), [&](const Command& c) { return c.name == invocation.command; });
  // False leaves the invocation unanswered for the caller to reject.
  if (command == kCommands.end()) return false;
  if (command->runs == Runs::inline_call) {
    run_and_answer(command->handler, invocation);
    return true;
  }
  shell::Runtime& runtime = invocation.app.runtime();
  if (command->later) {
    // The invocation moves into the task, so the caller's copy must not be used afterwards. For
    // example, run_scan answers from the pipeline's callback after this task ends.
    runtime.spawn([later = command->later, inv = std::move(invocation)]() mutable { later(std::move(inv)); });
    return true;
  }
  // A plain task handler answers on the runtime thread once it returns.
  runtime.spawn([handler = command->handler, inv = std::move(invocation)]() mutable { run_and_answer(handler, inv); });
  return true;
}

}  // namespace korvane::commands
