#pragma once
#include <cstddef>
#include <string>

#include "config/records.hpp"
#include "config/shared.hpp"
#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::telemetry {

inline constexpr char kEnrolmentKeyFile[] = "enrolment.txt";
// A larger key file is passed over unread: a key is a line of text.
inline constexpr size_t kMaxEnrolmentKeyFileBytes = size_t{64} << 10;

// Returns the enrolment in force: the stored one, or a new one obtained from the backend with the
// enrolment key (KV_ENROLMENT_KEY, then "enrolment.txt", then the build-time fallback). Blocks
// while the backend answers; holds no lock of the shared state meanwhile. One attempt runs at a
// time: a caller that finds one in flight waits for it and returns its result. A recorded
// enrolment whose credentials were not loaded at start reads them from the credential store: the
// store's error (locked, unreachable) fails the call and sends nothing; its answer that the items
// do not exist drops the record and enrols anew. Before a request the credential store must be
// able to keep what the backend returns; its error fails the call and nothing is sent.
util::Result<config::EnrolmentState> ensure_enrolled(const config::Shared& shared, const shell::App& app);

// How many callers wait now for the attempt in flight: a test holds the backend's reply until a
// second caller is known to share the first's attempt rather than find its stored result.
size_t enrolment_waiters(const shell::App& app);

}  // namespace korvane::telemetry
