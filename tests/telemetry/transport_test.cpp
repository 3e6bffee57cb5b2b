/*
 * Tests the telemetry transport against loopback servers. It covers backend address resolution,
 * gzip framing, the signing digests, status text, and the headers and body of a signed POST. It
 * also covers failure and rejection messages, secret redaction, address validation, proxy choice
 * from the environment, and TLS trust. Every client goes through this build tree's HTTPS helper.
 * FakeBackend verifies signatures only for secrets it issued, which is why the signed-request
 * tests enrol first.
 */
#include "telemetry/transport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "korvane/build_settings.hpp"
#include "support/https_helper.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/redaction.hpp"

namespace korvane::telemetry {
namespace detail {
// Declared here so the test can inspect the CA bundle the transport carries.
const std::string& embedded_ca_bundle();
}
namespace {

using korvane::testing::FakeBackend;
using korvane::testing::RawHttpServer;
using korvane::testing::ReceivedRequest;
using korvane::testing::Reply;
using korvane::testing::ScopedEnv;
using korvane::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// This backend never issues these credentials, so requests signed with them arrive with
// signature_valid false. The tests that use them check only replies or errors.
const config::EnrolmentState kCreds{"dk-test", "hs-test-secret", "tenant", {}};
// Every client here goes through this build tree's HTTPS helper.
const ClientOptions kOptions = korvane::testing::client_options();

// Clears every proxy variable for the life of a test, so the machine's settings cannot interfere.
struct NoProxyEnv {
  ScopedEnv a{"http_proxy", nullptr}, b{"HTTP_PROXY", nullptr}, c{"https_proxy", nullptr}, d{"HTTPS_PROXY", nullptr},
      e{"all_proxy", nullptr}, f{"ALL_PROXY", nullptr}, g{"no_proxy", nullptr}, h{"NO_PROXY", nullptr};
};

// A KORVANE_BACKEND value that is not blank wins over the organisation's address. White space,
// including Unicode spaces, and trailing slashes are trimmed. An environment value that is not
// valid UTF-8 is ignored, and when nothing is left the build default applies. An address made only
// of slashes trims to the empty string, not to the default.
TEST(ResolveBackendUrl, SourcesTrimmingAndSlashes) {
  struct Case {
    const char* env;
    std::optional<std::string> org;
    std::string expected;
  };
  const std::string def = build::kDefaultBackend;
  const Case cases[] = {
      {" \t https://env.example// \n", std::string("https://org.example"), "https://env.example"},
      {"   ", std::string("https://org.example/"), "https://org.example"},
      {"\xe2\x80\x83", std::nullopt, def},  // an em space is white space too
      {"///", std::string("https://org.example"), ""},
      {"\xff\xfe", std::string("https://org.example"), "https://org.example"},  // not valid text
      {nullptr, std::nullopt, def},
      {nullptr, std::string("backend.local:8443"), "backend.local:8443"},
      {nullptr, std::string("  http://plain.example/// "), "http://plain.example"},
      {nullptr, std::string(" \t "), def},
      {nullptr, std::string("//"), ""},
  };
  for (const auto& c : cases) {
    // A null env leaves the variable unset, so only the organisation value counts.
    ScopedEnv env("KORVANE_BACKEND", c.env);
    EXPECT_EQ(resolve_backend_url_from(c.org), c.expected) << (c.env ? c.env : "<unset>");
  }
}

// Every input, including empty and binary ones, must round-trip through the test's own gunzip as
// exactly one member with the fixed ten-byte header. 18 bytes is that header plus the eight-byte
// trailer.
TEST(GzipBytes, OneMemberWithFixedHeaderAndTrailer) {
  for (std::string input : {std::string(), std::string("{}"), std::string(100000, 'a'), std::string("\0\xff\x01", 3)}) {
    auto gz = gzip_bytes(input);
    ASSERT_TRUE(gz);
    ASSERT_GE(gz->size(), 18u);
    EXPECT_EQ(gz->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    EXPECT_EQ(korvane::testing::gunzip(*gz), input);
    const auto* t = reinterpret_cast<const unsigned char*>(gz->data() + gz->size() - 4);
    // The last four bytes hold the input length, little-endian: 100000 is stored as a0 86 01 00.
    uint32_t isize = t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<uint32_t>(t[3]) << 24);
    EXPECT_EQ(isize, input.size());
  }
  // Under 1000 bytes for 100000 repeated bytes shows the data is really compressed, not stored.
  EXPECT_LT(gzip_bytes(std::string(100000, 'a'))->size(), 1000u);
}

TEST(Signing, DigestsAgainstAnIndependentHmac) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231 test case 2.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Keys are used as given, including keys longer than a block and keys that look like hex.
  for (std::string key : {std::string("00ff00ff"), std::string(200, 'k'), std::string("s\xc3\xa9")}) {
    // The 200-byte key exceeds the 64-byte block and is hashed first. The other keys must be used
    // as raw bytes, with no hex decoding.
    EXPECT_EQ(hmac_sha256_hex(key, "m"), korvane::testing::hmac_sha256_hex_for_test(key, "m"));
  }
  // FakeBackend rebuilds this same layout when it checks signatures, so this fixes the format both
  // sides sign.
  const std::string c = canonical_string("/api/v1/agents/heartbeat", "1700000000", "n", "h");
  EXPECT_EQ(c, "POST\n/api/v1/agents/heartbeat\n1700000000\nn\nh");
  EXPECT_EQ(std::count(c.begin(), c.end(), '\n'), 4);
}

// The loopback server sends a nonstandard reason phrase, so this text must come from the client's
// own table. Codes missing from the table read as unknown, even 299 and 599.
TEST(StatusText, StandardPhrasesOrUnknown) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(403), "403 Forbidden");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

// Each test gets a fresh backend on its own port, with the proxy variables cleared. Members are
// destroyed in reverse order, so the backend stops before the variables are restored.
class PostSigned : public ::testing::Test {
 protected:
  NoProxyEnv no_proxy;
  FakeBackend backend;
  // Signed requests need a secret the backend knows: enrol once through its default reply.
  config::EnrolmentState enrol() {
    auto client = build_http_client(kOptions);
    EXPECT_TRUE(client);
    // The unsigned enrolment hits the backend's default reply, which issues a key and secret.
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    auto r = client->post(backend.url() + kEnrolPath, {}, *gzip_bytes("{}"));
    EXPECT_TRUE(r);
    auto j = nlohmann::json::parse(r->body);
    // These are the credentials the backend will check signatures against.
    return {j["device_key"], j["hmac_secret"], j["tenant_id"], {}};
  }
};

TEST_F(PostSigned, SignatureHeadersAndBodyAsTheBackendChecksThem) {
  auto creds = enrol();
  const std::string body = R"({"agent_version":"0.1.5","queue_depth":0})";
  // Timestamps are whole seconds, so the sent one must fall between the clock readings taken
  // before and after the request.
  const auto before = std::time(nullptr);
  auto r = post_signed(backend.url(), kHeartbeatPath, body, creds, kOptions);
  ASSERT_TRUE(r) << r.error().chain();
  auto seen = backend.seen(kHeartbeatPath);
  ASSERT_EQ(seen.size(), 1u);
  const auto& s = seen[0];
  EXPECT_EQ(s.raw.method, "POST");
  EXPECT_EQ(s.json, body);
  EXPECT_TRUE(s.gzip_header_exact);
  ASSERT_TRUE(s.signature_valid.has_value());
  EXPECT_TRUE(*s.signature_valid) << s.canonical;
  EXPECT_TRUE(s.raw.header("Authorization") == "Bearer " + creds.device_key);
  EXPECT_EQ(s.raw.header("User-Agent"), "KorvaneAgent/0.1.5");
  EXPECT_EQ(s.raw.header("Accept"), "*/*");
  EXPECT_EQ(s.raw.header("Content-Type"), "application/json");
  EXPECT_EQ(s.raw.header("Content-Encoding"), "gzip");
  EXPECT_EQ(s.raw.header("Accept-Encoding"), "gzip");
  EXPECT_FALSE(s.raw.header("Expect"));
  const std::string nonce = s.raw.header("X-Agent-Nonce").value_or("");
  // The nonce is 32 lowercase hex digits; the signature is 64, the length of a hex SHA-256 HMAC.
  EXPECT_THAT(nonce, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_THAT(s.raw.header("X-Agent-Signature").value_or(""), ::testing::MatchesRegex("[0-9a-f]{64}"));
  const long ts = std::stol(s.raw.header("X-Agent-Timestamp").value_or("0"));
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, std::time(nullptr));
  // The hash on the second-to-last line is that of the bytes on the wire.
  EXPECT_THAT(s.canonical, ::testing::EndsWith(korvane::testing::sha256_hex_for_test(s.raw.raw_body)));

  // The signed headers follow the client's own, in this order.
  std::vector<std::string> names = s.raw.header_names();
  // Content-Length is left out of the comparison. Every other header must appear once, in exactly
  // this order.
  names.erase(std::remove(names.begin(), names.end(), "Content-Length"), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Accept", "Content-Type", "Content-Encoding",
                                             "Accept-Encoding", "Authorization", "X-Agent-Timestamp", "X-Agent-Nonce",
                                             "X-Agent-Signature"}));
}

// An identical body must still draw a fresh nonce, which changes the signature, and both
// signatures must verify.
TEST_F(PostSigned, SameBodyTwiceDrawsNewNonces) {
  auto creds = enrol();
  ASSERT_TRUE(post_signed(backend.url(), kReportPath, "{}", creds, kOptions));
  ASSERT_TRUE(post_signed(backend.url(), kReportPath, "{}", creds, kOptions));
  auto seen = backend.seen(kReportPath);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].raw.header("X-Agent-Nonce"), seen[1].raw.header("X-Agent-Nonce"));
  EXPECT_NE(seen[0].raw.header("X-Agent-Signature"), seen[1].raw.header("X-Agent-Signature"));
  EXPECT_TRUE(*seen[0].signature_valid && *seen[1].signature_valid);
}

TEST_F(PostSigned, EmptyBodyIsSentAsAGzipMember) {
  auto creds = enrol();
  ASSERT_TRUE(post_signed(backend.url(), kReportPath, "", creds, kOptions));
  auto s = backend.seen(kReportPath).at(0);
  EXPECT_TRUE(s.gzip_header_exact);
  EXPECT_EQ(s.json, "");
  // Even empty input is wrapped in a gzip member, so the hashed wire bytes differ from the empty
  // string.
  EXPECT_NE(korvane::testing::sha256_hex_for_test(""), korvane::testing::sha256_hex_for_test(s.raw.raw_body));
  EXPECT_TRUE(*s.signature_valid);
}

// Each script entry serves one request, so every case scripts one reply and posts once. A 2xx
// reply returns its body, inflated if gzipped. A body that cannot be inflated, or one cut off
// mid-body, still succeeds with an empty body. Any other status, including a 302, fails with a
// single message: path, status text, then the body, with invalid bytes replaced.
TEST_F(PostSigned, StatusesAndReplyBodies) {
  struct Case {
    Reply reply;
    bool ok;
    std::string expected;  // the body, or the whole error text
  };
  const std::string p = kHeartbeatPath;
  const Case cases[] = {
      {Reply{200, R"({"remote_config":null})"}, true, R"({"remote_config":null})"},
      {Reply{204, ""}, true, ""},
      {Reply{200, R"({"a":1})", /*gzip=*/true}, true, R"({"a":1})"},
      {Reply{200, "x", false, /*garbage=*/true}, true, ""},
      {Reply{200, "partial", false, false, {}, Reply::Drop::MidBody}, true, ""},
      {Reply{401, "bad signature"}, false, p + " rejected: HTTP 401 Unauthorized \xe2\x80\x94 bad signature"},
      {Reply{599, ""}, false, p + " rejected: HTTP 599 <unknown status code> \xe2\x80\x94 "},
      {Reply{500,
             "a\xff"
             "b"},
       false,
       p + " rejected: HTTP 500 Internal Server Error \xe2\x80\x94 a\xef\xbf\xbd"
           "b"},
      {Reply{403, std::string(5000, 'x')}, false,
       p + " rejected: HTTP 403 Forbidden \xe2\x80\x94 " + std::string(5000, 'x')},
      {Reply{302, "moved"}, false, p + " rejected: HTTP 302 Found \xe2\x80\x94 moved"},
      {Reply{401, "zipped", true}, false, p + " rejected: HTTP 401 Unauthorized \xe2\x80\x94 zipped"},
  };
  for (const auto& c : cases) {
    backend.script(p, c.reply);
    // kCreds were never issued here, but only the reply matters in this test, not the signature
    // verdict.
    auto r = post_signed(backend.url(), p, "{}", kCreds, kOptions);
    ASSERT_EQ(bool(r), c.ok) << c.expected << (r ? "" : r.error().chain());
    if (c.ok) {
      EXPECT_EQ(*r, c.expected);
    } else {
      // A rejection carries one message and no outer context, unlike transport failures, which
      // wrap a cause under "POST <path>".
      EXPECT_EQ(r.error().messages().size(), 1u);
      EXPECT_EQ(r.error().chain(), c.expected);
    }
  }
}

// A request that never gets a usable reply fails as "POST <path>" over a cause. The cases are a
// closed port, an empty base, a connection closed before the head, a reply slower than the
// timeout, and a non-http scheme.
TEST(PostSignedFailure, RequestsThatCannotComplete) {
  NoProxyEnv no_proxy;
  const std::string closed = "http://127.0.0.1:" + std::to_string(korvane::testing::closed_port());
  FakeBackend backend;
  // The third and fourth cases consume these two replies in order, so reordering the cases changes
  // which reply each one sees.
  backend.script(kReportPath, Reply{200, "{}", false, false, {}, Reply::Drop::BeforeHead});
  backend.script(kReportPath, Reply{200, "{}", false, false, std::chrono::milliseconds(2000)});

  struct Case {
    std::string base;
    std::string path;
    ClientOptions options;
    std::string cause;
  };
  ClientOptions short_timeout = kOptions;
  // 300 ms is well under the scripted 2000 ms delay. The server's delay loop ends early when the
  // backend is destroyed.
  short_timeout.timeout = std::chrono::milliseconds(300);
  const Case cases[] = {
      {closed, kHeartbeatPath, kOptions, "Couldn't connect"},
      {"", kHeartbeatPath, kOptions, ""},  // the base address made only of slashes
      {backend.url(), kReportPath, kOptions, ""},
      {backend.url(), kReportPath, short_timeout, "timed out"},
      {"ftp://127.0.0.1:1", kReportPath, kOptions, ""},
  };
  for (const auto& c : cases) {
    auto r = post_signed(c.base, c.path, "{}", kCreds, c.options);
    ASSERT_FALSE(r) << c.base;
    EXPECT_EQ(r.error().outermost(), "POST " + c.path);
    ASSERT_EQ(r.error().messages().size(), 2u) << r.error().chain();
    // An empty cause matches any message, so for those cases only the count of two is checked.
    EXPECT_THAT(r.error().messages()[1], HasSubstr(c.cause));
  }
}

// The 16 MiB limit applies to the body after inflation and to error replies as well. A gzip body
// one byte over fails even though few bytes crossed the wire, and it fails as a transport failure
// rather than a rejection.
TEST_F(PostSigned, OversizedRepliesFailAsTransportFailures) {
  const std::string p = kReportPath;
  // 16 × 1024 × 1024 + 1 = 16777217 bytes.
  const size_t over = 16u * 1024 * 1024 + 1;
  // A gzip bomb (a few kilobytes on the wire) and a plain body, each one byte over the limit.
  for (bool gzip : {true, false}) {
    for (int status : {200, 500}) {
      backend.script(p, Reply{status, std::string(over, '0'), gzip});
      auto r = post_signed(backend.url(), p, "{}", kCreds, kOptions);
      ASSERT_FALSE(r) << "gzip " << gzip << " status " << status;
      EXPECT_EQ(r.error().outermost(), "POST " + p);
      EXPECT_EQ(r.error().chain(), "POST " + p + ": reply body larger than 16 MiB");
    }
  }
  // Exactly the limit is still a reply.
  backend.script(p, Reply{200, std::string(over - 1, '0'), true});
  // A gzipped body of exactly 16777216 bytes is still returned whole.
  auto r = post_signed(backend.url(), p, "{}", kCreds, kOptions);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->size(), over - 1);
}

// The rejection text quotes at most 65536 bytes of the body; a longer body is cut and a three-byte
// marker follows. The cut backs off to a character boundary. "a" plus 40000 two-byte characters is
// 80001 bytes, and the quote keeps "a" plus 32767 of them, 65535 bytes, because a cut at 65536
// would split one.
TEST_F(PostSigned, RejectionQuotesAtMost64KiBOfTheBody) {
  const std::string p = kHeartbeatPath;
  const std::string prefix = p + " rejected: HTTP 403 Forbidden \xe2\x80\x94 ";
  const std::string e_acute = "\xc3\xa9";
  std::string accents = "a";
  for (int i = 0; i < 40000; ++i) accents += e_acute;
  std::string cut_accents = "a";
  for (int i = 0; i < 32767; ++i) cut_accents += e_acute;  // 65535 bytes: no character is split
  struct Case {
    std::string body;
    std::string quoted;
  };
  // In the last row, 65530 bytes plus the ten-byte "[redacted]" make 65540. The cut at 65536 keeps
  // six bytes of the marker, "[redac".
  const Case cases[] = {
      {std::string(65536, 'x'), std::string(65536, 'x')},
      {std::string(65537, 'x'), std::string(65536, 'x') + "\xe2\x80\xa6"},
      {std::string(3u << 20, 'x'), std::string(65536, 'x') + "\xe2\x80\xa6"},
      {accents, cut_accents + "\xe2\x80\xa6"},
      // Redacted before the cut: no leading part of the secret is left at the end.
      {std::string(65530, 'x') + kCreds.hmac_secret, std::string(65530, 'x') + "[redac\xe2\x80\xa6"},
  };
  for (const auto& c : cases) {
    backend.script(p, Reply{403, c.body});
    auto r = post_signed(backend.url(), p, "{}", kCreds, kOptions);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().chain() == prefix + c.quoted)
        << "body of " << c.body.size() << " bytes quoted as " << r.error().chain().size() - prefix.size() << " bytes";
  }
}

// Every occurrence of every non-empty secret becomes "[redacted]". Overlapping or nested matches
// merge into one span, while merely adjacent ones stay separate, and inserted markers are never
// searched again. With KV_ENROLMENT_KEY set, echoable_secrets adds the key trimmed of surrounding
// white space, and a key of only blanks adds nothing.
TEST(RedactSecrets, EveryOccurrenceOfEachSecret) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> secrets;
    std::string out;
    // KV_ENROLMENT_KEY for the row; when set, the secrets a reply may echo are added to the row's.
    const char* env_key = nullptr;
  };
  const Case cases[] = {
      {"each occurrence", "key K1 and K1, secret S2", {"K1", "S2"}, "key [redacted] and [redacted], secret [redacted]"},
      {"empty secrets are no secrets", "abc", {"", "b"}, "a[redacted]c"},
      {"one secret holding another goes whole",
       "x dk-1-long y dk-1",
       {"dk-1", "dk-1-long"},
       "x [redacted] y [redacted]"},
      {"the marker is not searched again", "red", {"red", "act"}, "[redacted]"},
      {"adjacent occurrences", "KKK", {"K"}, "[redacted][redacted][redacted]"},
      {"nothing to redact", "plain reply", {"zzz"}, "plain reply"},
      {"overlapping secrets go whole", "id AAAA-1111-BBBB.", {"AAAA-1111", "1111-BBBB"}, "id [redacted]."},
      {"a secret overlapping itself", "xKKKy", {"KK"}, "x[redacted]y"},
      {"a blank key is no secret", "tenant one", {}, "tenant one", " "},
      {"a tab key is no secret", "a\tb  c", {}, "a\tb  c", "\t"},
      {"a key with blanks around it is the key sent", "a  KEY-7c1d  b", {}, "a  [redacted]  b", "  KEY-7c1d  "},
  };
  for (const auto& c : cases) {
    // Rows without env_key run with the variable cleared.
    ScopedEnv key("KV_ENROLMENT_KEY", c.env_key);
    std::vector<std::string> secrets = c.secrets;
    if (c.env_key) {
      const auto echoable = echoable_secrets(nullptr);
      secrets.insert(secrets.end(), echoable.begin(), echoable.end());
    }
    EXPECT_EQ(redact_secrets(c.text, secrets), c.out) << c.what;
  }
}

// Any control character in the device key, from CR LF to NUL, DEL and tab, fails before connecting
// with one message naming the Authorization header.
TEST_F(PostSigned, ADeviceKeyWithControlCharactersSendsNothing) {
  // The NUL case needs the explicit length 7; otherwise the string would end at "dk".
  for (std::string key : {std::string("dk\r\nX-Injected: yes"), std::string("dk\n"), std::string("dk\0tail", 7),
                          std::string("dk\x01"), std::string("dk\x7f"), std::string("dk\tx")}) {
    config::EnrolmentState creds = kCreds;
    creds.device_key = key;
    auto r = post_signed(backend.url(), kHeartbeatPath, "{}", creds, kOptions);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(),
              std::string("POST ") + kHeartbeatPath + ": header Authorization holds a control character");
  }
  EXPECT_EQ(backend.count(kHeartbeatPath), 0u);
}

// Only http and https are accepted, in any letter case. A leading space is not trimmed; it makes
// the scheme invalid. Rejected bases send nothing.
TEST(PostSignedFailure, AddressesWithoutHttpOrHttpsAreInvalid) {
  NoProxyEnv no_proxy;
  FakeBackend backend;
  const std::string host_port = backend.url().substr(std::string("http://").size());
  for (std::string base : {host_port, "//" + host_port, "ftp://" + host_port, "file://" + host_port,
                           "gopher://" + host_port, std::string(" http://") + host_port, std::string()}) {
    auto r = post_signed(base, kHeartbeatPath, "{}", kCreds, kOptions);
    ASSERT_FALSE(r) << base;
    EXPECT_EQ(r.error().chain(),
              std::string("POST ") + kHeartbeatPath + ": invalid address: the scheme must be http or https")
        << base;
  }
  EXPECT_EQ(backend.count(kHeartbeatPath), 0u);
  // The scheme's case does not matter.
  auto upper = post_signed("HTTP://" + host_port, kHeartbeatPath, "{}", kCreds, kOptions);
  EXPECT_TRUE(upper) << upper.error().chain();
  EXPECT_EQ(backend.count(kHeartbeatPath), 1u);
}

// An adoptable address must use lowercase https and carry no credentials. Its host must be plain
// ASCII letters, digits, hyphens and dots, at most 253 characters, or a bracketed IPv6 literal
// without a zone. The port must be valid, and there must be no control, space or non-UTF-8 byte
// anywhere. A host whose last label reads as a number must be exactly four decimal parts from 0 to
// 255, with no leading zeros.
TEST(BackendAddress, OnlyPlainHttpsUrlsAreAdopted) {
  const std::string big_host = "https://" + std::string(1u << 20, 'a') + ".example";
  struct Case {
    const char* what;
    std::string url;
    bool adoptable;
  };
  const Case cases[] = {
      {"origin", "https://agents.example.vn", true},
      {"port and path", "https://agents.example.vn:8443/api/v2", true},
      {"address literal", "https://127.0.0.1:9443", true},
      {"IPv6 literal", "https://[::1]:8443/x", true},
      {"host of 253 characters", "https://" + std::string(250, 'a') + ".vn", true},
      {"punycode host", "https://xn--bcher-kva.example/api", true},
      {"percent-encoding in the path", "https://agents.example.vn/a%20b", true},
      {"IPv4-mapped IPv6 literal", "https://[::ffff:127.0.0.1]:8443", true},
      {"dotted quad of bounds", "https://0.0.0.0", true},
      {"dotted quad of 255s", "https://255.255.255.255/x", true},
      {"digits in a label before the last", "https://10.agents.example.vn", true},
      {"name beginning with digits", "https://1password.example", true},
      {"last label of digits and letters", "https://agents.1b", true},
      {"0x in a label before the last", "https://0x7f.example", true},
      // A resolver reads these as 127.0.0.1 (octal, one number, hexadecimal, short forms) or as
      // 0.0.0.0: a host that ends in a number must be four decimal numbers, written as such.
      {"octal part", "https://0177.0.0.1/", false},
      {"one decimal number", "https://2130706433/", false},
      {"hexadecimal part", "https://0x7f.1/", false},
      {"hexadecimal in capitals", "https://0X7F000001", false},
      {"hexadecimal last label", "https://agents.example.0x1", false},
      {"two parts", "https://127.1/", false},
      {"one zero", "https://0/", false},
      {"leading zero", "https://127.0.0.01:8443", false},
      {"part over 255", "https://256.0.0.1", false},
      {"five parts", "https://1.2.3.4.5", false},
      {"name ending in a number", "https://agents.example.123", false},
      {"dotted quad with a trailing dot", "https://127.0.0.1./", false},
      {"octal with a trailing dot", "https://0177.0.0.1.:8443", false},
      {"empty part", "https://127..0.1", false},
      // A host is shown as written but may be contacted decoded or mapped: only plain names pass.
      {"encoded dot in the host", "https://good.example%2eevil.example", false},
      {"encoded letter in the host", "https://local%68ost:1", false},
      {"encoded NUL in the host", "https://agents.example.vn%00.evil.example", false},
      {"full-width dot in the host",
       "https://good.example\xef\xbc\x8e"
       "evil.example",
       false},
      {"ideographic full stop in the host",
       "https://good.example\xe3\x80\x82"
       "evil.example",
       false},
      {"zero-width space in the host", "https://go\xe2\x80\x8bod.example", false},
      {"non-ASCII letter in the host",
       "https://b\xc3\xbc"
       "cher.example",
       false},
      {"underscore in the host", "https://agents_x.example", false},
      {"IPv6 literal with a zone", "https://[fe80::1%25eth0]:8443", false},
      {"bracketed name", "https://[agents.example.vn]", false},
      {"CR LF", "https://agents.example.vn\r\nX-Injected: 1", false},
      {"line feed in the path", "https://agents.example.vn/a\nb", false},
      {"NUL", "https://agents.example.vn" + std::string(1, '\0') + ".evil.example", false},
      {"tab", "https://agents.example.vn/\tx", false},
      {"inner space", "https://agents .example.vn", false},
      {"inner no-break space", "https://agents.example.vn/\xc2\xa0x", false},
      {"C1 control", "https://agents.example.vn/\xc2\x9bx", false},
      {"not UTF-8", "https://agents.example.vn/\xff", false},
      {"user and password", "https://user:pw@agents.example.vn", false},
      {"user alone", "https://user@agents.example.vn", false},
      {"password alone", "https://:pw@agents.example.vn", false},
      {"a megabyte of host", big_host, false},
      {"host of 254 characters", "https://" + std::string(251, 'a') + ".vn", false},
      {"empty host with a port", "https://:443", false},
      {"empty host with a path", "https:///api", false},
      {"port out of range", "https://agents.example.vn:99999", false},
      {"not https", "http://agents.example.vn", false},
      {"scheme in capitals", "HTTPS://agents.example.vn", false},
      {"no scheme", "agents.example.vn", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_adoptable_backend_url(c.url), c.adoptable) << c.what;
}

// An address from KORVANE_BACKEND or "org_config.json" is used unchanged; one that is no plain URL
// fails each request before anything is sent, as one without a scheme does.
TEST(PostSignedFailure, AddressesThatAreNoPlainUrlsAreInvalid) {
  NoProxyEnv no_proxy;
  FakeBackend backend;
  const std::string host_port = backend.url().substr(std::string("http://").size());
  for (std::string base :
       {"http://user:pw@" + host_port, "http://user@" + host_port, backend.url() + "/\r\nX: y", backend.url() + "/a b",
        backend.url() + "/\ta", std::string("http://:") + backend.url().substr(17),
        "http://127.0.0%2e1" + host_port.substr(9), "http://local%68ost" + host_port.substr(9),
        // Each of these reaches the backend at 127.0.0.1 when it is sent.
        "http://0177.0.0.1" + host_port.substr(9), "http://2130706433" + host_port.substr(9),
        "http://0x7f.1" + host_port.substr(9), "http://127.1" + host_port.substr(9), "http://0" + host_port.substr(9),
        "http://" + std::string(1u << 20, 'a')}) {
    ScopedEnv env("KORVANE_BACKEND", base.c_str());
    const std::string resolved = resolve_backend_url_from(std::nullopt);
    EXPECT_EQ(resolved, base);
    auto r = post_signed(resolved, kHeartbeatPath, "{}", kCreds, kOptions);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), std::string("POST ") + kHeartbeatPath);
    EXPECT_THAT(r.error().chain(), StartsWith(std::string("POST ") + kHeartbeatPath + ": invalid address"));
  }
  EXPECT_EQ(backend.count(kHeartbeatPath), 0u);
}

TEST(HttpClientProxy, EnvironmentVariablesInEitherCase) {
  struct Case {
    const char* var;
    const char* no_proxy;
    bool via_proxy;
  };
  const Case cases[] = {
      {"HTTP_PROXY", nullptr, true},   {"http_proxy", nullptr, true},      {"ALL_PROXY", nullptr, true},
      {"all_proxy", nullptr, true},    {"HTTP_PROXY", "127.0.0.1", false}, {"http_proxy", "127.0.0.1", false},
      {"HTTPS_PROXY", nullptr, false},  // an http:// address does not use the https proxy
  };
  for (const auto& c : cases) {
    // Declared first in the loop body, so every variable is cleared before this row sets its own
    // and restored after it.
    NoProxyEnv clean;
    std::vector<std::string> proxied;
    std::mutex mu;
    // Stands in for the proxy. It records the request target, which for a proxied request is the
    // full URL, and answers itself.
    RawHttpServer proxy([&](const ReceivedRequest& r) {
      std::lock_guard l(mu);
      proxied.push_back(r.target);
      return Reply{200, "via proxy"};
    });
    FakeBackend direct;
    ScopedEnv var(c.var, proxy.url().c_str());
    ScopedEnv np("NO_PROXY", c.no_proxy);
    auto r = post_signed(direct.url(), kHeartbeatPath, "{}", kCreds, kOptions);
    ASSERT_TRUE(r) << c.var << ": " << r.error().chain();
    // The proxy's worker thread writes proxied, so it is read under the same mutex.
    std::lock_guard l(mu);
    if (c.via_proxy) {
      ASSERT_EQ(proxied.size(), 1u) << c.var;
      EXPECT_EQ(proxied[0], direct.url() + kHeartbeatPath);
      EXPECT_EQ(direct.count(kHeartbeatPath), 0u);
    } else {
      EXPECT_TRUE(proxied.empty()) << c.var;
      EXPECT_EQ(direct.count(kHeartbeatPath), 1u) << c.var;
    }
  }
}

// A local CA and a server certificate for 127.0.0.1, made with the openssl tool.
struct TestPki {
  TempDir dir;
  std::string ca_pem;
  std::string cert, key;
  TestPki() {
    const std::string d = dir.path().string();
    dir.write("ext.cnf", "subjectAltName=IP:127.0.0.1\n");
    const std::string cmd =
        "cd '" + d +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj /CN=Korvane-Test-CA && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key -out srv.csr "
        "-subj /CN=127.0.0.1 && "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 "
        "-extfile ext.cnf) >/dev/null 2>&1";
    // This opening parenthesis pairs with the one before the redirection, so the output of all
    // three commands is silenced together. Any failure throws.
    if (std::system(("(" + cmd).c_str()) != 0) throw std::runtime_error("openssl failed");
    std::ifstream in(dir.path() / "ca.pem");
    std::stringstream ss;
    ss << in.rdbuf();
    ca_pem = ss.str();
    cert = d + "/srv.pem";
    key = d + "/srv.key";
  }
};

// More than 100 BEGIN CERTIFICATE markers and no NUL byte show the bundle is plain PEM text.
TEST(HttpClientTls, EmbeddedBundleHoldsThePublicRoots) {
  const std::string& pem = detail::embedded_ca_bundle();
  size_t n = 0;
  for (size_t p = pem.find("-----BEGIN CERTIFICATE-----"); p != std::string::npos;
       p = pem.find("-----BEGIN CERTIFICATE-----", p + 1))
    ++n;
  EXPECT_GT(n, 100u);
  EXPECT_EQ(std::count(pem.begin(), pem.end(), '\0'), 0);
}

// Without extra_ca_pem the local CA is unknown, and the handshake fails with a certificate error
// under "POST <path>". Adding its PEM makes the same server trusted.
TEST(HttpClientTls, TrustsOnlyTheEmbeddedListOrAnInjectedCa) {
  NoProxyEnv clean;
  TestPki pki;
  httplib::SSLServer server(pki.cert.c_str(), pki.key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Post(kHeartbeatPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"tls":true})", "application/json");
  });
  // The server listens on its own thread so the test can post, then stop the server and join the
  // thread.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  const std::string base = "https://127.0.0.1:" + std::to_string(port);

  auto refused = post_signed(base, kHeartbeatPath, "{}", kCreds, kOptions);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outermost(), std::string("POST ") + kHeartbeatPath);
  EXPECT_THAT(refused.error().chain(), HasSubstr("SSL certificate problem"));

  ClientOptions trusted = kOptions;
  trusted.extra_ca_pem = pki.ca_pem;
  auto ok = post_signed(base, kHeartbeatPath, "{}", kCreds, trusted);
  EXPECT_TRUE(ok) << ok.error().chain();
  if (ok) {
    EXPECT_EQ(*ok, R"({"tls":true})");
  }

  server.stop();
  t.join();
}

TEST(HttpClientTls, AnHttpsProxyIsTrustedOnlyThroughTheSameList) {
  NoProxyEnv clean;
  TestPki pki;
  std::mutex mu;
  std::vector<std::string> proxied;
  httplib::SSLServer proxy(pki.cert.c_str(), pki.key.c_str());
  ASSERT_TRUE(proxy.is_valid());
  proxy.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(mu);
    proxied.push_back(req.path);
    res.set_content("via proxy", "text/plain");
  });
  const int port = proxy.bind_to_any_port("127.0.0.1");
  std::thread t([&] { proxy.listen_after_bind(); });
  FakeBackend direct;
  ScopedEnv var("HTTP_PROXY", ("https://127.0.0.1:" + std::to_string(port)).c_str());

  auto refused = post_signed(direct.url(), kHeartbeatPath, "{}", kCreds, kOptions);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outermost(), std::string("POST ") + kHeartbeatPath);

  // The proxy's certificate is checked against the client's own list, not the machine's store.
  ClientOptions trusted = kOptions;
  trusted.extra_ca_pem = pki.ca_pem;
  auto ok = post_signed(direct.url(), kHeartbeatPath, "{}", kCreds, trusted);
  EXPECT_TRUE(ok) << ok.error().chain();
  {
    std::lock_guard l(mu);
    EXPECT_EQ(proxied, std::vector<std::string>{direct.url() + kHeartbeatPath});
  }
  EXPECT_EQ(direct.count(kHeartbeatPath), 0u);

  proxy.stop();
  t.join();
}

}  // namespace
}  // namespace korvane::telemetry
