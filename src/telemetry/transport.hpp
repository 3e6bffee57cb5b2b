#pragma once
// The backend transport: the HTTP client and the signing of requests.
#include "telemetry/http_client.hpp"
#include "telemetry/signing.hpp"
