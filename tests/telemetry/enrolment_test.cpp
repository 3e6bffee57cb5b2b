/*
 * Exercises ensure_enrolled, and the heartbeat and state saving around it, against the fixture's
 * scripted backend, its credential store and its data directory. The tests cover which enrolment
 * key source wins and the exact shape of the request; how each kind of failure leaves the agent
 * unenrolled, and which ones get written to last_telemetry_status; how the reply's org name and
 * size bounds are handled; and how an enrolment recorded in agent_state.json survives a locked
 * store, a refused write, or credentials deleted outside the agent. The keyring tests run only
 * when a session bus is present.
 */
#include "telemetry/enrolment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/state.hpp"
#include "korvane/build_settings.hpp"
#include "platform/secret_store.hpp"
#include "support/agent_fixture.hpp"
#include "telemetry/heartbeat.hpp"
#include "telemetry/transport.hpp"

namespace korvane::telemetry {
namespace {

using korvane::testing::AgentFixture;
using korvane::testing::Reply;
using korvane::testing::ScopedEnv;
using ::testing::HasSubstr;

// Logger target the library's telemetry lines carry; count_log matches lines by this target, by
// level and by exact text.
constexpr char kTelemetry[] = "korvane_agent_lib::telemetry";
const std::string kNotEnrolledLine = "agent not enrolled \xe2\x80\x94 performing first-run enrolment";
const std::string kFallbackLine =
    "falling back to baked demo enrolment key \xe2\x80\x94 install-time injection was not provided";

// A recorded status with op "sentinel" lets a test tell an attempt that recorded nothing from one
// that overwrote the status.
config::AgentState with_sentinel_status() {
  config::AgentState s;
  s.last_telemetry_status = config::TelemetryStatus{config::Timestamp::from_unix(1), "sentinel", true, "x"};
  return s;
}

// `text` followed by new lines up to `size` bytes.
std::string padded(const std::string& text, size_t size) {
  // Needs `size >= text.size()`; padded("AB", 5) gives "AB" plus three new lines, 5 bytes.
  return text + std::string(size - text.size(), '\n');
}

// Each case sets or unsets KV_ENROLMENT_KEY and may write enrolment.txt, then checks the key the
// backend received and the one line logged about its source. Traced through the table: a
// non-blank, valid env value wins after trimming; a blank or invalid env value falls to the
// trimmed file; a blank, absent, invalid or oversized file falls to the built-in key with a
// warning.
TEST(Enrolment, KeySources) {
  struct Case {
    const char* env;
    std::optional<std::string> file;
    std::string expected_key;
    // The value "file" stands for the info line naming the key file's path; any other non-empty
    // text is the exact info line expected.
    std::string expected_line;  // empty: the fallback warning
  };
  // The two padded cases pin the file bound. A file of exactly kMaxEnrolmentKeyFileBytes is still
  // read and trimmed. One byte more is skipped, so the built-in key is used.
  const Case cases[] = {
      {" KEY-FROM-ENV \n", std::string("KEY-FROM-FILE"), "KEY-FROM-ENV",
       "using enrolment key from KV_ENROLMENT_KEY env var"},
      {" \t ", std::string("KEY-FROM-FILE\n"), "KEY-FROM-FILE", "file"},
      {"KEY\xff", std::string("KEY-FROM-FILE"), "KEY-FROM-FILE", "file"},  // not valid text
      {nullptr, std::string("  \n"), build::kFallbackEnrolmentKey, ""},
      {nullptr, std::nullopt, build::kFallbackEnrolmentKey, ""},
      {nullptr, std::string("KEY\xff"), build::kFallbackEnrolmentKey, ""},
      // A key file is read up to its bound and passed over beyond it.
      {nullptr, padded("KEY-FROM-FILE", kMaxEnrolmentKeyFileBytes), "KEY-FROM-FILE", "file"},
      {nullptr, padded("KEY-FROM-FILE", kMaxEnrolmentKeyFileBytes + 1), build::kFallbackEnrolmentKey, ""},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case, so backend counts, logs and the stored enrolment start empty each
    // time.
    AgentFixture f;
    // A null `env` unsets the variable for this case; the prior value returns when the iteration
    // ends.
    ScopedEnv key("KV_ENROLMENT_KEY", c.env);
    const auto key_file = f.data_dir() / "enrolment.txt";
    if (c.file) {
      std::ofstream(key_file, std::ios::binary) << *c.file;
    }

    auto r = ensure_enrolled(f.shared(), f.app());
    ASSERT_TRUE(r) << r.error().chain();

    auto seen = f.backend().seen(kEnrolPath);
    ASSERT_EQ(seen.size(), 1u);
    auto body = nlohmann::ordered_json::parse(seen[0].json);
    EXPECT_TRUE(body["enrollment_key"] == c.expected_key) << "the enrolment key sent is not the expected source's";
    EXPECT_EQ(body["agent_version"], "0.1.5");
    // ordered_json keeps the members in the order they were sent, so this checks that the key is
    // the first member.
    EXPECT_EQ(body.begin().key(), "enrollment_key");
    EXPECT_TRUE(body["system"].contains("hostname"));
    EXPECT_FALSE(body["system"].contains("os_license"));
    EXPECT_TRUE(seen[0].gzip_header_exact);
    // Unsigned, with exactly its three headers after the client's own.
    EXPECT_FALSE(seen[0].signature_valid.has_value());
    for (const char* h : {"Authorization", "X-Agent-Timestamp", "X-Agent-Nonce", "X-Agent-Signature"})
      EXPECT_FALSE(seen[0].raw.header(h)) << h;
    auto names = seen[0].raw.header_names();
    // Content-Length is left out; every other header must appear, and in exactly this order.
    names.erase(std::remove(names.begin(), names.end(), "Content-Length"), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Accept", "Content-Type", "Content-Encoding",
                                               "Accept-Encoding"}));

    // An empty expected_line means the fallback warning must appear once.
    if (c.expected_line.empty()) {
      EXPECT_EQ(f.count_log(spdlog::level::warn, kTelemetry, kFallbackLine), 1u);
    } else if (c.expected_line == "file") {
      EXPECT_EQ(f.count_log(spdlog::level::info, kTelemetry, "using enrolment key from " + key_file.string()), 1u);
    } else {
      EXPECT_EQ(f.count_log(spdlog::level::info, kTelemetry, c.expected_line), 1u);
    }
    // The key file goes, whichever source gave the key.
    EXPECT_FALSE(std::filesystem::exists(key_file));
    // No source's key may appear anywhere in the captured log, the built-in key included.
    EXPECT_EQ(f.log_text().find(c.expected_key), std::string::npos) << "the enrolment key was logged";
  }
}

// A directory holding an entry can be neither read as a key nor removed, yet enrolment still
// succeeds with the built-in key and records an "enrol" outcome that is ok.
TEST(Enrolment, AKeyFileThatCannotBeReadOrDeletedGivesTheFallbackAndStays) {
  AgentFixture f;
  // A non-empty directory in its place can be neither read as a key nor removed.
  std::filesystem::create_directories(f.data_dir() / "enrolment.txt" / "x");
  auto r = ensure_enrolled(f.shared(), f.app());
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_TRUE(f.state().enrolment);
  // The directory and its entry are left untouched.
  EXPECT_TRUE(std::filesystem::exists(f.data_dir() / "enrolment.txt" / "x"));
  EXPECT_EQ(f.count_log(spdlog::level::warn, kTelemetry, kFallbackLine), 1u);
  EXPECT_EQ(f.state().last_telemetry_status->op, "enrol");
  EXPECT_TRUE(f.state().last_telemetry_status->ok);
}

// Even an empty directory, which std::filesystem::remove could delete, is left in place, so only a
// key file is ever removed.
TEST(Enrolment, AnEmptyDirectoryInPlaceOfTheKeyFileStays) {
  AgentFixture f;
  std::filesystem::create_directories(f.data_dir() / "enrolment.txt");
  ASSERT_TRUE(ensure_enrolled(f.shared(), f.app()));
  EXPECT_TRUE(std::filesystem::is_directory(f.data_dir() / "enrolment.txt"));
}

// The first call replaces the sentinel status with "enrol", ok, "200 OK". The second returns the
// same enrolment without a request, a log line or a status change.
TEST(Enrolment, SuccessStoresOnceAndTheSecondCallAsksNothing) {
  AgentFixture f(AgentFixture::default_org(), with_sentinel_status());
  f.backend().set_tenant("tenant-42");
  // enrolled_at is taken during the call, so it cannot be earlier than `before`.
  const auto before = config::Timestamp::now();
  auto r = ensure_enrolled(f.shared(), f.app());
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_TRUE(r->device_key == "dk-1");
  EXPECT_EQ(r->tenant_id, "tenant-42");
  EXPECT_GE(r->enrolled_at, before);

  auto state = f.state();
  ASSERT_TRUE(state.enrolment);
  EXPECT_TRUE(*state.enrolment == *r);
  ASSERT_TRUE(state.last_telemetry_status);
  EXPECT_EQ(state.last_telemetry_status->op, "enrol");
  EXPECT_TRUE(state.last_telemetry_status->ok);
  EXPECT_EQ(state.last_telemetry_status->detail, "200 OK");
  // The secret and the device key go to the credential store under the app's bundle id, and
  // neither is written to agent_state.json; the tenant id is.
  EXPECT_TRUE(f.credentials().read(f.app().bundle_id(), "hmac_secret")->value_or("") == r->hmac_secret);
  EXPECT_TRUE(f.credentials().read(f.app().bundle_id(), "device_key")->value_or("") == r->device_key);
  auto file = f.read_file("agent_state.json");
  ASSERT_TRUE(file);
  EXPECT_THAT(*file, HasSubstr("tenant-42"));
  EXPECT_EQ(file->find(r->hmac_secret), std::string::npos) << "the secret is in agent_state.json";
  EXPECT_EQ(file->find(r->device_key), std::string::npos) << "the device key is in agent_state.json";
  EXPECT_EQ(f.count_log(spdlog::level::info, kTelemetry, kNotEnrolledLine), 1u);
  EXPECT_EQ(f.count_log(spdlog::level::info, kTelemetry, "enrolled into tenant tenant-42"), 1u);

  // Logs are cleared so that the empty-log check below covers only the second call.
  f.clear_logs();
  const auto status_before = f.state().last_telemetry_status;
  auto again = ensure_enrolled(f.shared(), f.app());
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again == *r);
  EXPECT_EQ(f.backend().count(kEnrolPath), 1u);
  EXPECT_TRUE(f.logs().empty());
  EXPECT_EQ(f.state().last_telemetry_status, status_before);
}

// Only HTTP rejections are recorded, with the outermost error as detail and saved to
// agent_state.json. Parse, read and connection failures leave the sentinel status. No case stores
// credentials, and a later call enrols in full.
TEST(Enrolment, FailuresLeaveTheAgentUnenrolledAndOnlyRejectionsAreRecorded) {
  struct Case {
    Reply reply;
    bool unreachable;
    std::string outermost;
    bool recorded;
  };
  // The parse cases are a missing tenant_id, a body that is not JSON, and a duplicated key. A body
  // cut mid-way is a read failure. A connection dropped before the response head behaves like an
  // unreachable backend.
  const Case cases[] = {
      {Reply{401, "bad key"}, false, "enrol rejected: HTTP 401 Unauthorized \xe2\x80\x94 bad key", true},
      {Reply{403, "no \xff"}, false, "enrol rejected: HTTP 403 Forbidden \xe2\x80\x94 no \xef\xbf\xbd", true},
      {Reply{599, ""}, false, "enrol rejected: HTTP 599 <unknown status code> \xe2\x80\x94 ", true},
      {Reply{200, R"({"device_key":"d","hmac_secret":"h"})"}, false, "parse enrol response", false},
      {Reply{200, "<html>"}, false, "parse enrol response", false},
      {Reply{200, R"({"device_key":"d","hmac_secret":"h","tenant_id":"t","tenant_id":"u"})"}, false,
       "parse enrol response", false},
      {Reply{200, "x", false, /*garbage=*/true}, false, "read enrol response", false},
      {Reply{200, "{}", false, false, {}, Reply::Drop::MidBody}, false, "read enrol response", false},
      {Reply{200, "{}", false, false, {}, Reply::Drop::BeforeHead}, false, "POST /enrol", false},
      {Reply{}, true, "POST /enrol", false},
  };
  for (const auto& c : cases) {
    AgentFixture f(AgentFixture::default_org(), with_sentinel_status());
    // Held in an optional so that the backend override can be dropped before the retry.
    std::optional<ScopedEnv> closed;
    if (c.unreachable)
      closed.emplace("KORVANE_BACKEND", ("http://127.0.0.1:" + std::to_string(testing::closed_port())).c_str());
    else
      f.backend().script(kEnrolPath, c.reply);

    auto r = ensure_enrolled(f.shared(), f.app());
    ASSERT_FALSE(r) << c.outermost;
    // Labels the checks that follow with the reply's body and status.
    SCOPED_TRACE(c.reply.body + " status " + std::to_string(c.reply.status));
    EXPECT_EQ(r.error().outermost(), c.outermost);
    auto state = f.state();
    EXPECT_FALSE(state.enrolment);
    ASSERT_TRUE(state.last_telemetry_status);
    if (c.recorded) {
      EXPECT_EQ(state.last_telemetry_status->op, "enrol");
      EXPECT_FALSE(state.last_telemetry_status->ok);
      EXPECT_EQ(state.last_telemetry_status->detail, c.outermost);
      // The rejection also reached agent_state.json, so the recorded status was saved to disk as
      // well.
      EXPECT_THAT(f.read_file("agent_state.json").value_or(""), HasSubstr("enrol rejected: HTTP "));
    } else {
      EXPECT_EQ(state.last_telemetry_status->op, "sentinel") << c.outermost;
    }
    // No failure, wherever it happens, writes anything to the credential store.
    EXPECT_EQ(f.credentials().store_calls(), 0u);

    // The next call tries again in full.
    closed.reset();
    auto retry = ensure_enrolled(f.shared(), f.app());
    ASSERT_TRUE(retry) << retry.error().chain();
    EXPECT_TRUE(f.state().enrolment);
  }
}

// Device keys containing CR LF, NUL or ESC are refused while parsing the reply. The status, the
// stored enrolment and the store are all left alone, and the next attempt asks the backend again.
TEST(Enrolment, ADeviceKeyThatCannotTravelInAHeaderIsRefused) {
  // Passing a length of 3 keeps the embedded NUL in the key.
  for (std::string key : {std::string("dk\r\nX-Injected: yes"), std::string("dk\0", 3), std::string("dk\x1b[0m")}) {
    AgentFixture f(AgentFixture::default_org(), with_sentinel_status());
    nlohmann::json reply = {{"device_key", key}, {"hmac_secret", "hs-x"}, {"tenant_id", "t"}};
    f.backend().script(kEnrolPath, Reply{200, reply.dump()});
    auto r = ensure_enrolled(f.shared(), f.app());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "parse enrol response: device_key holds a control character");
    EXPECT_FALSE(f.state().enrolment);
    EXPECT_EQ(f.state().last_telemetry_status->op, "sentinel");
    EXPECT_EQ(f.credentials().store_calls(), 0u);
    // The next attempt asks again.
    ASSERT_TRUE(ensure_enrolled(f.shared(), f.app()));
    EXPECT_EQ(f.backend().count(kEnrolPath), 2u);
  }
}

// A body of 5u << 20 = 5,242,880 bytes is quoted as its first 65536 bytes plus the three-byte mark
// in `expected`. The saved state therefore stays under 70000 bytes.
TEST(Enrolment, ARejectionQuotesAtMost64KiBOfTheReply) {
  AgentFixture f;
  f.backend().script(kEnrolPath, Reply{403, std::string(5u << 20, 'x')});
  auto r = ensure_enrolled(f.shared(), f.app());
  ASSERT_FALSE(r);
  const std::string expected =
      "enrol rejected: HTTP 403 Forbidden \xe2\x80\x94 " + std::string(65536, 'x') + "\xe2\x80\xa6";
  EXPECT_TRUE(r.error().chain() == expected) << r.error().chain().size();
  EXPECT_TRUE(f.state().last_telemetry_status->detail == expected);
  EXPECT_LT(f.read_file("agent_state.json").value_or("").size(), 70000u);
}

// Seventeen MiB of spaces compress to far less than 16 MiB, so the refusal shows the bound applies
// to the decoded body.
TEST(Enrolment, AnOversizedReplyIsATransportFailure) {
  AgentFixture f;
  f.backend().script(kEnrolPath, Reply{200, std::string(17u << 20, ' '), /*gzip=*/true});
  auto r = ensure_enrolled(f.shared(), f.app());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "POST /enrol: reply body larger than 16 MiB");
  EXPECT_FALSE(f.state().enrolment);
}

// The name is trimmed of blanks. It is adopted and saved to org_config.json only when it is
// non-blank and differs from the current name. An absent key, a blank value or the same name
// leaves both alone. Unknown fields such as extra_field are ignored.
TEST(Enrolment, OrganisationNameFromTheReply) {
  struct Case {
    nlohmann::json org_name;  // null: key absent
    std::string expected_name;
    bool saved;
  };
  const Case cases[] = {
      {"  Globex\t ", "Globex", true},
      {"   ", "Acme", false},
      {" Acme ", "Acme", false},
      {nlohmann::json(), "Acme", false},
  };
  for (const auto& c : cases) {
    AgentFixture f;
    nlohmann::json reply = {{"device_key", "dk-x"}, {"hmac_secret", "hs-x"}, {"tenant_id", "t"}};
    // A null org_name means the key is left out of the reply.
    if (!c.org_name.is_null()) reply["org_name"] = c.org_name;
    reply["extra_field"] = {1, 2};
    f.backend().script(kEnrolPath, Reply{200, reply.dump()});
    ASSERT_TRUE(ensure_enrolled(f.shared(), f.app()));
    EXPECT_EQ(f.org().name, c.expected_name);
    auto file = f.read_file("org_config.json");
    EXPECT_EQ(file.has_value(), c.saved);
    if (c.saved) {
      EXPECT_THAT(*file, HasSubstr("\"Globex\""));
    }
  }
}

// A key of blanks only is no key: the file's key is sent, and no blank of the backend's texts is
// taken for a secret.
TEST(Enrolment, ABlankKeyEnrolsWithTheFileKeyAndKeepsTheNamesAsWritten) {
  // Each blank env value counts as no key, so the file's key is sent. Tenant and org names keep
  // their inner spaces, and only their outer blanks are trimmed.
  for (const char* blank : {" ", "\t", " \n "}) {
    // PrintToString shows the blank as escapes, so the trace tells the three cases apart.
    SCOPED_TRACE(::testing::PrintToString(std::string(blank)));
    AgentFixture f;
    ScopedEnv key("KV_ENROLMENT_KEY", blank);
    std::ofstream(f.data_dir() / "enrolment.txt") << "FILE-KEY-3b9e\n";
    f.backend().script(kEnrolPath, Reply{200, nlohmann::json{{"device_key", "dk-blank"},
                                                             {"hmac_secret", "hs-blank-0123456789abcdef"},
                                                             {"tenant_id", "tenant one"},
                                                             {"org_name", "  Globex Corp Viet Nam "}}
                                                  .dump()});
    auto enrolment = ensure_enrolled(f.shared(), f.app());
    ASSERT_TRUE(enrolment) << enrolment.error().chain();
    auto seen = f.backend().seen(kEnrolPath);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(nlohmann::json::parse(seen[0].json)["enrollment_key"] == "FILE-KEY-3b9e");
    EXPECT_EQ(enrolment->tenant_id, "tenant one");
    EXPECT_EQ(f.org().name, "Globex Corp Viet Nam");
    EXPECT_THAT(f.read_file("agent_state.json").value_or(""), HasSubstr("\"tenant one\""));
    EXPECT_THAT(f.read_file("org_config.json").value_or(""), HasSubstr("\"Globex Corp Viet Nam\""));
    EXPECT_EQ(f.count_log(spdlog::level::info, kTelemetry, "enrolled into tenant tenant one"), 1u);

    // A pushed name and address are taken as written too.
    f.backend().script(kHeartbeatPath, Reply{200, R"({"remote_config":{"org_name":"  Globex Corp Viet Nam Ltd ",)"
                                                  R"("backend_url":" https://agents.example.com/ "}})"});
    // The heartbeat's remote_config is trimmed in the same way, and the backend URL also loses its
    // trailing slash.
    ASSERT_TRUE(send_heartbeat(f.shared(), f.app(), *enrolment));
    EXPECT_EQ(f.org().name, "Globex Corp Viet Nam Ltd");
    EXPECT_EQ(f.org().backendUrl, "https://agents.example.com");
    EXPECT_EQ(f.count_log(spdlog::level::info, kTelemetry, "adopted server-pushed org name: Globex Corp Viet Nam Ltd"),
              1u);
    // Any redaction mark would show that some text was masked in the log as if it were a secret.
    EXPECT_EQ(f.log_text().find("[redacted]"), std::string::npos) << f.log_text();
  }
}

// A failed write of the org name leaves enrolment successful, with the name changed in memory and
// one warning carrying the whole error chain.
TEST(Enrolment, FailedSaveOfTheNameIsOnlyAWarning) {
  AgentFixture f;
  // A directory where the file should be: the rename onto it fails.
  std::filesystem::create_directories(f.data_dir() / "org_config.json" / "x");
  f.backend().script(kEnrolPath,
                     Reply{200, R"({"device_key":"d","hmac_secret":"h","tenant_id":"t","org_name":"New"})"});
  auto r = ensure_enrolled(f.shared(), f.app());
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(f.org().name, "New");
  size_t warnings = 0;
  for (const auto& l : f.logs()) {
    if (l.target == kTelemetry && l.level == spdlog::level::warn &&
        l.text.rfind("failed to persist org name from enrol: ", 0) == 0) {
      ++warnings;
      // The whole chain: at least the save's own message and its cause.
      EXPECT_THAT(l.text, HasSubstr(": ")) << l.text;
      // Three colons at least: the warning's own prefix plus one separator per chained message.
      EXPECT_GE(std::count(l.text.begin(), l.text.end(), ':'), 3) << l.text;
    }
  }
  EXPECT_EQ(warnings, 1u);
  EXPECT_EQ(f.state().last_telemetry_status->op, "enrol");
}

// What the backend issues could not be kept: nothing is sent, and every tick asks the store again
// until it opens.
TEST(Enrolment, AStoreThatCannotKeepTheCredentialsSendsNoEnrolment) {
  // The store refuses before any request is made, so each heartbeat tick logs the failure and
  // sends nothing, and the status stays the sentinel. Once the refusal is lifted, a single tick
  // enrols and stores the device key.
  AgentFixture f(AgentFixture::default_org(), with_sentinel_status());
  f.credentials().set_refusal("credential store is locked");
  for (int tick = 0; tick < 2; ++tick) {
    heartbeat_tick(f.app());
    EXPECT_EQ(f.backend().count(kEnrolPath), 0u) << "tick " << tick;
  }
  EXPECT_EQ(
      f.count_log(spdlog::level::warn, "korvane_agent_lib", "enrolment attempt failed: credential store is locked"),
      2u);
  EXPECT_FALSE(f.state().enrolment);
  EXPECT_EQ(f.state().last_telemetry_status->op, "sentinel");
  EXPECT_EQ(f.credentials().store_calls(), 0u);

  f.credentials().set_refusal(std::nullopt);
  heartbeat_tick(f.app());
  EXPECT_EQ(f.backend().count(kEnrolPath), 1u);
  ASSERT_TRUE(f.state().enrolment);
  EXPECT_TRUE(f.credentials().read(f.app().bundle_id(), "device_key")->value_or("") == f.state().enrolment->device_key);
}

// The store answered that it could keep them, then refused the write.
TEST(Enrolment, RefusedCredentialStoreFailsTheAttemptButKeepsItInMemory) {
  // The store refuses only the write, after the backend has answered. The attempt fails at
  // "persist enrolment state", but the enrolment stays in memory, so the next call returns dk-1
  // without asking the backend again.
  AgentFixture f(AgentFixture::default_org(), with_sentinel_status());
  f.credentials().set_write_refusal("locked collection");
  auto r = ensure_enrolled(f.shared(), f.app());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "persist enrolment state");
  EXPECT_THAT(r.error().chain(), HasSubstr("locked collection"));
  EXPECT_EQ(f.state().last_telemetry_status->op, "sentinel");
  // Enrolled for as long as the program runs.
  f.credentials().set_write_refusal(std::nullopt);
  auto again = ensure_enrolled(f.shared(), f.app());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->device_key == "dk-1");
  EXPECT_EQ(f.backend().count(kEnrolPath), 1u);
}

// A session whose keyring is still locked at start: an enrolment recorded in agent_state.json
// whose credentials cannot be read yet.
class RecordedEnrolment : public ::testing::Test {
 protected:
  // SetUp enrols once through this fixture, keeps the result in `first` and clears the logs, so
  // every test starts from one recorded enrolment.
  AgentFixture f;
  void SetUp() override {
    ASSERT_TRUE(ensure_enrolled(f.shared(), f.app()));
    first = *f.state().enrolment;
    f.clear_logs();
  }
  // What the start-up does: load the state files into the shared state.
  void restart() { *f.shared().state->write() = config::load_agent_state(f.app().storage()); }
  config::EnrolmentState first;
};

// With the store locked at restart, the record is kept. Each call fails with the store's own
// error, with no new enrolment and no fallback. A save still succeeds and keeps the tenant, and
// once the store opens the stored credentials are used unchanged.
TEST_F(RecordedEnrolment, ALockedStoreKeepsTheEnrolmentAndSendsNothingUntilItOpens) {
  f.credentials().set_refusal("credential store is locked");
  restart();
  ASSERT_TRUE(f.state().enrolment) << "the recorded enrolment was dropped";
  EXPECT_EQ(f.state().enrolment->tenant_id, first.tenant_id);
  for (int tick = 0; tick < 3; ++tick) {
    auto r = ensure_enrolled(f.shared(), f.app());
    ASSERT_FALSE(r) << "tick " << tick;
    EXPECT_EQ(r.error().chain(), "credential store is locked");
  }
  EXPECT_EQ(f.backend().count(kEnrolPath), 1u);
  EXPECT_EQ(f.count_log(spdlog::level::warn, kTelemetry, kFallbackLine), 0u);
  // A save meanwhile (a scan, say) needs nothing of the store and keeps the record.
  ASSERT_TRUE(config::save_agent_state(f.shared(), f.app().storage()));
  EXPECT_NE(f.read_file("agent_state.json").value_or("").find(first.tenant_id), std::string::npos);
  f.credentials().set_refusal(std::nullopt);

  // Once the keyring opens the stored credentials are used as they are.
  auto r = ensure_enrolled(f.shared(), f.app());
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_TRUE(*r == first);
  EXPECT_TRUE(*f.state().enrolment == first);
  EXPECT_EQ(f.backend().count(kEnrolPath), 1u);
  EXPECT_TRUE(config::save_agent_state(f.shared(), f.app().storage()));
  EXPECT_TRUE(f.credentials().read(f.app().bundle_id(), "device_key")->value_or("") == first.device_key);
}

// After a restart that could not read the credentials, a save writes nothing to the store, so the
// credentials already there survive unchanged.
TEST_F(RecordedEnrolment, SavingWhileTheStoreIsUnreadableKeepsTheRecord) {
  f.credentials().set_refusal("credential store is locked");
  restart();
  f.credentials().set_refusal(std::nullopt);
  const size_t stores = f.credentials().store_calls();
  // The store opens for writing first, say; the unread credentials are not overwritten.
  ASSERT_TRUE(config::save_agent_state(f.shared(), f.app().storage()));
  EXPECT_EQ(f.credentials().store_calls(), stores);
  EXPECT_TRUE(f.credentials().read(f.app().bundle_id(), "hmac_secret")->value_or("") == first.hmac_secret);
  EXPECT_NE(f.read_file("agent_state.json").value_or("").find(first.tenant_id), std::string::npos);
}

// Items deleted from the store outside the agent: whether the loss shows at start or once a
// locked store opens, the record is dropped and the agent enrols again by the key order, the
// built-in key included.
TEST_F(RecordedEnrolment, CredentialsGoneFromTheStoreEnrolAgainWithTheKeyOrder) {
  // The fixture's backend numbers device keys by enrolment, so the Nth enrolment receives "dk-N".
  // SetUp's enrolment is the first; the third case is therefore the fourth enrolment and expects
  // "dk-4".
  struct Case {
    const char* name;
    bool locked_at_start;
    const char* env_key;  // null: no key given, the built-in one
  };
  const Case cases[] = {
      {"missing at start", false, nullptr},
      {"locked at start, missing once it opens", true, nullptr},
      {"missing at start, a key given by the installer", false, "KEY-AGAIN"},
  };
  size_t enrolments = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the device key alone is enough for the record to count as lost; each case removes
    // the key stored by the case before it.
    ASSERT_TRUE(f.credentials().remove(f.app().bundle_id(), "device_key"));
    if (c.locked_at_start) f.credentials().set_refusal("credential store is locked");
    restart();
    // An unlocked start drops the record at once; a locked start keeps it until the store opens
    // and the loss shows.
    EXPECT_EQ(f.state().enrolment.has_value(), c.locked_at_start) << "what the start-up kept of the record";
    f.credentials().set_refusal(std::nullopt);
    f.clear_logs();

    ScopedEnv key("KV_ENROLMENT_KEY", c.env_key);
    auto r = ensure_enrolled(f.shared(), f.app());
    ASSERT_TRUE(r) << r.error().chain();
    ++enrolments;
    EXPECT_TRUE(r->device_key == "dk-" + std::to_string(enrolments));
    auto seen = f.backend().seen(kEnrolPath);
    ASSERT_EQ(seen.size(), enrolments);
    const std::string expected_key = c.env_key ? c.env_key : build::kFallbackEnrolmentKey;
    EXPECT_TRUE(nlohmann::json::parse(seen.back().json)["enrollment_key"] == expected_key)
        << "the key sent is not the one the key order gives";
    EXPECT_EQ(f.count_log(spdlog::level::warn, kTelemetry, kFallbackLine), c.env_key ? 0u : 1u);
    EXPECT_EQ(f.count_log(spdlog::level::info, kTelemetry, kNotEnrolledLine), 1u);
    EXPECT_TRUE(*f.state().enrolment == *r);
    // The new credentials are in the store for the next start.
    EXPECT_TRUE(f.credentials().read(f.app().bundle_id(), "device_key")->value_or("") == r->device_key);
  }
}

// The session's real keyring (scripts/session), whose items another program deletes: a store
// object of its own, so this agent's store learns of it only from the keyring's answers.
class KeyringEnrolment : public ::testing::Test {
 protected:
  // Skips without a session bus. Otherwise the fixture gets a real Secret Service store and this
  // process's bundle, then enrols once.
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) GTEST_SKIP() << "no D-Bus session bus (run under scripts/session)";
    f.emplace(std::make_shared<platform::SecretServiceCredentialStore>(), bundle);
    auto r = ensure_enrolled(f->shared(), f->app());
    ASSERT_TRUE(r) << r.error().outermost();
    first = *r;
    ASSERT_TRUE(held(config::kDeviceKeyAccount) == first.device_key);
  }
  void TearDown() override {
    // Errors are ignored here because a test may already have removed the items.
    util::ignore_result(outside.remove(bundle, config::kDeviceKeyAccount));
    util::ignore_result(outside.remove(bundle, config::kHmacSecretAccount));
  }
  void delete_items() {
    ASSERT_TRUE(outside.remove(bundle, config::kDeviceKeyAccount));
    ASSERT_TRUE(outside.remove(bundle, config::kHmacSecretAccount));
    ASSERT_FALSE(held(config::kDeviceKeyAccount));
  }
  // A failed read and a missing item both come back as nullopt.
  std::optional<std::string> held(const char* account) {
    auto r = outside.read(bundle, account);
    return r ? *r : std::nullopt;
  }
  void restart() const { *f->shared().state->write() = config::load_agent_state(f->app().storage()); }

  // The process id makes the bundle unique, so concurrent runs do not share keyring items.
  const std::string bundle = fmt::format("vn.korvane.agent.test-enrol-{}", ::getpid());
  // A store object of its own, acting as the other program that deletes the items.
  platform::SecretServiceCredentialStore outside;
  std::optional<AgentFixture> f;
  config::EnrolmentState first;
};

// Items deleted while the agent runs are written back by the next save, with no new enrolment.
TEST_F(KeyringEnrolment, ItemsDeletedWhileTheAgentRunsAreStoredAgainByTheNextSave) {
  delete_items();
  auto saved = config::save_agent_state(f->shared(), f->app().storage());
  ASSERT_TRUE(saved) << saved.error().outermost();
  EXPECT_TRUE(held(config::kDeviceKeyAccount) == first.device_key) << "the device key was not put back";
  EXPECT_TRUE(held(config::kHmacSecretAccount) == first.hmac_secret) << "the secret was not put back";
  EXPECT_EQ(f->backend().count(kEnrolPath), 1u);
}

// With items missing at start, the record is dropped. One tick then enrols with the built-in key
// and signs its heartbeat as the new device, carrying "Bearer" plus the new device key.
TEST_F(KeyringEnrolment, ItemsMissingAtStartEnrolOnceWithTheBuiltInKeyAndTheHeartbeatSignsWithTheNewSet) {
  delete_items();
  restart();
  EXPECT_FALSE(f->state().enrolment) << "a record whose items do not exist was kept";
  heartbeat_tick(f->app());
  auto enrols = f->backend().seen(kEnrolPath);
  ASSERT_EQ(enrols.size(), 2u);
  EXPECT_TRUE(nlohmann::json::parse(enrols.back().json)["enrollment_key"] == build::kFallbackEnrolmentKey)
      << "the second enrolment did not use the built-in key";
  const auto now = f->state().enrolment;
  ASSERT_TRUE(now);
  EXPECT_FALSE(now->device_key == first.device_key);
  auto beats = f->backend().seen(kHeartbeatPath);
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_TRUE(beats[0].signature_valid.value_or(false));
  EXPECT_TRUE(beats[0].raw.header("Authorization") == "Bearer " + now->device_key)
      << "the heartbeat was not signed with the new device";
  EXPECT_TRUE(held(config::kDeviceKeyAccount) == now->device_key);
}

}  // namespace
}  // namespace korvane::telemetry
