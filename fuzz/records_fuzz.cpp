// Feeds arbitrary text to the record readers. Whatever a reader accepts must write, read back
// and write again to the same bytes, in both written forms.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/json.hpp"
#include "config/timestamp.hpp"

namespace {

using namespace korvane::config;

// Both texts go to stderr before the abort, so the differing pair shows up with the crash.
[[noreturn]] void fault(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

// Input the reader rejects is skipped. For each written form, the text must read again and write
// the same bytes, and reading it through AnyJson::parse and from_json_value must write that text
// too.
template <class T>
void check(std::string_view text) {
  auto first = from_json_text<T>(text);
  if (!first) return;
  for (const bool pretty : {false, true}) {
    const std::string once = pretty ? to_json_pretty(*first) : to_json_compact(*first);
    auto again = from_json_text<T>(once);
    if (!again) fault("written text does not read back", once, again.error().chain());
    const std::string twice = pretty ? to_json_pretty(*again) : to_json_compact(*again);
    if (once != twice) fault("second write differs", once, twice);
    // The parsed-value reader must agree with the text reader.
    auto via_value = from_json_value<T>(AnyJson::parse(once));
    if (!via_value) fault("parsed value does not read", once, via_value.error().chain());
    const std::string third = pretty ? to_json_pretty(*via_value) : to_json_compact(*via_value);
    if (third != once) fault("parsed-value reader differs", once, third);
  }
}

// Compact writing must be a fixed point after one read, and the pretty form must read back to the
// same compact text.
void check_any(std::string_view text) {
  auto v = parse_any(text);
  if (!v) return;
  const std::string once = write_compact(*v);
  auto again = parse_any(once);
  if (!again) fault("compact any-JSON does not read back", once, again.error().chain());
  if (write_compact(*again) != once) fault("any-JSON second write differs", once, write_compact(*again));
  auto pretty = parse_any(write_pretty(*v));
  if (!pretty || write_compact(*pretty) != once) fault("pretty any-JSON differs", once, write_pretty(*v));
}

// The check compares values, not text. The input may be written in another form than
// format_timestamp's, but the formatted text must parse to an equal timestamp.
void check_timestamp(std::string_view text) {
  auto t = parse_timestamp(text);
  if (!t) return;
  const std::string once = format_timestamp(*t);
  auto again = parse_timestamp(once);
  if (!again || !(*again == *t)) fault("timestamp does not read back", std::string(text), once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte.
  if (size == 0) return 0;
  // The first byte picks the reader, so the corpus can steer each one.
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Remainders 0 to 9 pick a record type, 10 picks the any-JSON reader and 11 picks timestamps.
  // For example, a first byte of 255 gives 3, the consent record.
  switch (data[0] % 12) {
    case 0: check<OrgConfig>(text); break;
    case 1: check<AgentState>(text); break;
    case 2: check<ScanResult>(text); break;
    case 3: check<ConsentRecord>(text); break;
    case 4: check<EnrolmentResponse>(text); break;
    case 5: check<HeartbeatResponse>(text); break;
    case 6: check<ReportResponse>(text); break;
    case 7: check<ReportRequest>(text); break;
    case 8: check<HeartbeatRequest>(text); break;
    case 9: check<OsLicense>(text); break;
    case 10: check_any(text); break;
    default: check_timestamp(text); break;
  }
  return 0;
}
