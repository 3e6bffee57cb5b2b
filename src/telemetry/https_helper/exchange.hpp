#pragma once
// One HTTPS exchange with libcurl, as the helper program performs it.
#include "telemetry/https_wire.hpp"

namespace korvane::telemetry {

// Sends the POST with the User-Agent, a total timeout, the embedded CA bundle (plus the request's
// extra certificates) as the only trust, proxies from the environment, gzip responses decoded and
// Accept "*/*". Fails with the client's message when the request cannot be sent or the response
// head does not arrive, and before sending anything when the address is not http:// or https://
// or a header holds a control character. A body over kMaxReplyBody fails the request.
HelperAnswer perform_exchange(const HelperRequest& request);

}  // namespace korvane::telemetry
