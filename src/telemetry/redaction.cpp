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

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
  // One sweep from left to right over the occurrences of every secret, found in the text as given
  // (so the marker is never searched). Occurrences that overlap, of one secret or of two, make one
  // span, so no byte of any of them is left; those that only touch stay apart.
  std::vector<size_t> next(secrets.size(), std::string::npos);
  for (size_t i = 0; i < secrets.size(); ++i)
    if (!secrets[i].empty()) next[i] = text.find(secrets[i]);
  std::string out;
  size_t pos = 0;
  bool redacted = false;
  for (;;) {
    const auto first = std::min_element(next.begin(), next.end());
    if (first == next.end() || *first == std::string::npos) break;
    const size_t begin = *first;
    size_t end = begin;
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t i = 0; i < secrets.size(); ++i) {
        // An occurrence that starts at `end` only touches the span; at `begin` it starts it.
        while (next[i] != std::string::npos && (next[i] < end || next[i] == begin)) {
          end = std::max(end, next[i] + secrets[i].size());
          next[i] = text.find(secrets[i], next[i] + 1);
          grew = true;
        }
      }
    }
    out.append(text, pos, begin - pos);
    out.append(kRedacted);
    pos = end;
    redacted = true;
  }
  if (!redacted) return text;
  out.append(text, pos, std::string::npos);
  return out;
}

bool holds_secret(std::string_view text, const std::vector<std::string>& secrets) {
  return std::any_of(secrets.begin(), secrets.end(), [&](const std::string& secret) {
    return !secret.empty() && text.find(secret) != std::string_view::npos;
  });
}

std::optional<std::string> enrolment_key_from_env() {
  auto env = util::withheld_variable("KV_ENROLMENT_KEY");
  if (!env || !util::is_valid_utf8(*env)) return std::nullopt;
  std::string key = util::trim_white_space(*env);
  if (key.empty()) return std::nullopt;
  return key;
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
  // The key as it would be sent: a blank one is never sent, and its blanks are no secret.
  if (auto env = enrolment_key_from_env()) out.push_back(std::move(*env));
  out.emplace_back(build::kFallbackEnrolmentKey);
  auto& s = sent_key();
  std::lock_guard lock(s.mu);
  out.push_back(s.key);
  return out;
}

}  // namespace korvane::telemetry
