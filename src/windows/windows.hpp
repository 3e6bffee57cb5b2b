#pragma once
// Stand-in for the windows layer until it lands: only what the commands call.
#include <string>

#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::windows {

inline constexpr char kConsentWindow[] = "consent";
inline constexpr char kMainWindow[] = "main";

bool has_valid_consent(const shell::App& app, const std::string& required_version);
util::Status show_consent_window(const shell::App& app);
util::Status show_main_window(const shell::App& app);

}  // namespace korvane::windows
