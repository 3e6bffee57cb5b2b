#pragma once
// The commands of the pages' bridge: one dispatcher that start-up registers, and the helpers of
// the acting commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "util/error.hpp"

namespace korvane::commands {

inline constexpr char kMailSubject[] = "Korvane — câu hỏi từ nhân viên";
inline constexpr char kDefaultMailBody[] = "Xin chào IT,\n\n";
// What run_scan answers before the employee has accepted the current notice: no scan runs.
inline constexpr char kConsentRequired[] = "Cần đồng ý với thông báo sử dụng dữ liệu trước khi quét";

// True when the name is one of the 21 commands: it has then been answered, or a task that will
// answer has been started. False leaves the invocation unanswered for the framework to reject.
bool handle_invoke(shell::Invocation& invocation);

// A plain mail address: one "@" with text on both sides, no control character or white space, and
// none of the characters that carry meaning in a mailto: link or separate recipients
// (? & # % , ; : < > " \ / [ ] ( )).
bool is_plain_mail_address(std::string_view address);

// The "mailto:" link to the IT address with the fixed subject and the body given (or the default).
std::string contact_mail_link(const std::string& it_email, const std::optional<std::string>& message);

// Notes a mute of `hours` hours in the log (the body of its own task).
void record_mute_event(int64_t hours);

}  // namespace korvane::commands
