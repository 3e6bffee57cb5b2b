#pragma once
// The backend transport: the backend's address, gzip, the HTTP client and the signing of requests.
#include "telemetry/backend_url.hpp"
#include "telemetry/gzip.hpp"
#include "telemetry/http_client.hpp"
#include "telemetry/signing.hpp"
