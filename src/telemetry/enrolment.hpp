#pragma once
#include <string>

#include "config/records.hpp"
#include "config/shared.hpp"
#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::telemetry {

inline constexpr char kEnrolmentKeyFile[] = "enrolment.txt";

// The enrolment in force: the stored one, or a new one obtained from the backend with the
// enrolment key (KV_ENROLMENT_KEY, then "enrolment.txt", then the build-time fallback). Blocks
// while the backend answers; holds no lock meanwhile.
util::Result<config::EnrolmentState> ensure_enrolled(const config::Shared& shared, const shell::App& app);

}  // namespace korvane::telemetry
