#include "telemetry/redaction.hpp"

#include <algorithm>
#include <mutex>

#include "korvane/build_settings.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace korvane::telemetry {
namespace {

struct SentKey {
  std::mutex mu;
  std::string key;
};

SentKey& sent_key() {
  static SentKey s;
  return s;
}

}  // namespace

std::string redact_secrets(std::string text, std::vector<std::string> secrets) {
  secrets.erase(std::remove_if(secrets.begin(), secrets.end(), [](const std::string& s) { return s.empty(); }),
                secrets.end());
  // One pass from left to right, so the marker itself is never searched again.
  std::vector<size_t> next(secrets.size());
  for (size_t i = 0; i < secrets.size(); ++i) next[i] = text.find(secrets[i]);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t best = secrets.size();
    for (size_t i = 0; i < secrets.size(); ++i) {
      if (next[i] != std::string::npos && next[i] < pos) next[i] = text.find(secrets[i], pos);
      if (next[i] == std::string::npos) continue;
      // The earliest match wins; at one place the longest, so a secret that holds another goes whole.
      if (best == secrets.size() || next[i] < next[best] ||
          (next[i] == next[best] && secrets[i].size() > secrets[best].size()))
        best = i;
    }
    if (best == secrets.size()) break;
    out.append(text, pos, next[best] - pos);
    out.append(kRedacted);
    pos = next[best] + secrets[best].size();
  }
  if (pos == 0) return text;
  out.append(text, pos, std::string::npos);
  return out;
}

void note_enrolment_key_sent(const std::string& key) {
  auto& s = sent_key();
  std::lock_guard lock(s.mu);
  s.key = key;
}

std::vector<std::string> echoable_secrets(const config::EnrolmentState* credentials) {
  std::vector<std::string> out;
  if (credentials) {
    out.push_back(credentials->device_key);
    out.push_back(credentials->hmac_secret);
  }
  if (auto env = util::withheld_variable("KV_ENROLMENT_KEY")) {
    // As sent (trimmed) and as set.
    out.push_back(util::trim_white_space(*env));
    out.push_back(std::move(*env));
  }
  out.emplace_back(build::kFallbackEnrolmentKey);
  auto& s = sent_key();
  std::lock_guard lock(s.mu);
  out.push_back(s.key);
  return out;
}

}  // namespace korvane::telemetry
