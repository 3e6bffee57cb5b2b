// The helper's pipe format read from arbitrary bytes, as the agent reads an answer and the helper
// a request: nothing crashes, and whatever is accepted is encoded back to exactly the same bytes,
// so no two inputs are read as one message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telemetry/https_wire.hpp"

namespace {

using namespace korvane;

[[noreturn]] void fault(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s (%zu input bytes)\n", what, input.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto request = telemetry::decode_request(input)) {
    auto again = telemetry::encode_request(*request);
    if (!again || *again != input) fault("request read back differently", input);
  }
  if (auto answer = telemetry::decode_answer(input)) {
    auto again = telemetry::encode_answer(*answer);
    if (!again || *again != input) fault("answer read back differently", input);
  }
  return 0;
}
