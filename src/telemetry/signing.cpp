// The signing of requests to the backend: body hash, nonce, HMAC over the canonical string.
#include "telemetry/signing.hpp"

#include <glib.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "platform/glib_ptr.hpp"
#include "telemetry/gzip.hpp"
#include "telemetry/redaction.hpp"

namespace korvane::telemetry {

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

// GLib's digests: the process has GLib mapped anyway, and needs no other crypto library for them.
std::string sha256_hex(std::string_view bytes) {
  platform::GCharPtr hex(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  if (!hex) std::abort();
  return hex.get();
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  // GLib copies the key with memcpy, which must not be handed a null pointer even for no bytes.
  static const char kNoKey = 0;
  // A key longer than a block is hashed first, as HMAC prescribes.
  std::unique_ptr<GHmac, decltype(&g_hmac_unref)> hmac(
      g_hmac_new(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.empty() ? &kNoKey : key.data()), key.size()),
      g_hmac_unref);
  if (!hmac) std::abort();
  g_hmac_update(hmac.get(), reinterpret_cast<const guchar*>(message.data()), static_cast<gssize>(message.size()));
  return g_hmac_get_string(hmac.get());
}

namespace {

// The kernel's random source, which blocks only until it is first seeded.
bool random_bytes(unsigned char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

std::string canonical_string(std::string_view path, std::string_view timestamp, std::string_view nonce,
                             std::string_view body_hash) {
  return fmt::format("POST\n{}\n{}\n{}\n{}", path, timestamp, nonce, body_hash);
}

util::Result<Bytes> post_signed(const std::string& base_url, const std::string& path, std::string_view body,
                                const config::EnrolmentState& credentials, const ClientOptions& options) {
  KORVANE_TRY(gz, gzip_bytes(body));

  const std::string timestamp = std::to_string(static_cast<int64_t>(std::time(nullptr)));
  unsigned char raw[16];
  if (!random_bytes(raw, sizeof(raw))) return util::fail("random source unavailable");
  const std::string nonce = hex_lower(std::string_view(reinterpret_cast<const char*>(raw), sizeof(raw)));
  const std::string body_hash = sha256_hex(gz);
  const std::string signature =
      hmac_sha256_hex(credentials.hmac_secret, canonical_string(path, timestamp, nonce, body_hash));

  KORVANE_TRY(client, build_http_client(options));

  const std::vector<std::string> headers = {
      "Content-Type: application/json",  "Content-Encoding: gzip",
      "Accept-Encoding: gzip",           "Authorization: Bearer " + credentials.device_key,
      "X-Agent-Timestamp: " + timestamp, "X-Agent-Nonce: " + nonce,
      "X-Agent-Signature: " + signature,
  };
  auto resp = client.post(base_url + path, headers, gz);
  if (!resp) return util::fail(std::move(resp.error()).context("POST " + path));

  return reply_result(path, std::move(*resp), echoable_secrets(&credentials));
}

util::Result<Bytes> reply_result(std::string_view path, HttpResponse response, std::vector<std::string> secrets) {
  // A body that could not be read counts as empty.
  Bytes reply = response.body_error ? Bytes() : std::move(response.body);
  if (response.status >= 200 && response.status <= 299) return reply;
  return util::fail(fmt::format("{} rejected: HTTP {} \xe2\x80\x94 {}", path, status_text(response.status),
                                quoted_reply_body(reply, secrets)));
}

}  // namespace korvane::telemetry
