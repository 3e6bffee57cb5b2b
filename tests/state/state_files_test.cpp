/*
 * Tests loading and saving of three per-app files (org config, agent state, consent) through an
 * AppStorage whose credential store is an in-memory fake the tests can inspect, plant into and
 * make refuse. Each test gets a fresh temporary tree and a Shared pair of default records. Tests
 * change those records through write(), call a save, then check the file text, its mode, leftover
 * ".tmp" files and the store's call count. Loaders are checked to fall back to defaults on
 * unusable or oversized files without changing them. Saves are checked to write a temporary,
 * rename it, refuse oversized text before any write or store call, and keep enrolment credentials
 * in the store rather than the file; RenameBlocker makes the rename step fail.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/json.hpp"
#include "config/state.hpp"
#include "korvane/build_settings.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"
#include "testing/memory_credential_store.hpp"

namespace korvane::config {
namespace {

namespace fs = std::filesystem;

// Fixed credential values: tests search saved text for them to show they never reach a file, and
// compare store items against them.
constexpr char kDeviceKey[] = "test-device-key-0001";
constexpr char kHmacSecret[] = "test-hmac-secret-0001";

// Reads at most 64 MiB (64 << 20 bytes). A missing or unreadable file gives a marker text instead
// of failing, so equality checks against saved records fail visibly rather than aborting.
std::string slurp(const fs::path& p) {
  auto text = platform::read_file(p, size_t{64} << 20);
  return text ? *text : std::string("<unreadable>");
}

// The 07777 mask keeps the set-id, sticky and rwx bits and drops the file-type bits. A failed stat
// gives 0, so a missing file can never match 0600.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Carries both credentials, so a loaded enrolment equals this only if its credentials were
// restored from the store.
EnrolmentState sample_enrolment() {
  EnrolmentState e;
  e.device_key = kDeviceKey;
  e.hmac_secret = kHmacSecret;
  e.tenant_id = "tenant-42";
  e.enrolled_at = Timestamp::from_unix(1777624200, 120000000);
  return e;
}

// Keys of the `enrolment` object of a saved agent state, in file order.
std::vector<std::string> enrolment_keys(const std::string& text) {
  auto doc = parse_any(text);
  if (!doc || !doc->is_object() || !doc->contains("enrolment") || !(*doc)["enrolment"].is_object()) return {"<none>"};
  std::vector<std::string> keys;
  // parse_any sorts members, so take the order from the text itself.
  for (const char* key : {"device_key", "hmac_secret", "tenant_id", "enrolled_at"}) {
    if ((*doc)["enrolment"].contains(key)) keys.emplace_back(key);
  }
  // Only tenant_id and enrolled_at are ordered, by the first occurrence of each quoted key in the
  // text. With enrolled_at first, "<out of order>" is appended, so the expected two-key list no
  // longer matches.
  auto tenant = text.find("\"tenant_id\"");
  auto at = text.find("\"enrolled_at\"");
  if (tenant != std::string::npos && at != std::string::npos && at < tenant) keys.emplace_back("<out of order>");
  return keys;
}

// Each test gets its own temporary tree, credential store and Shared records, so no state leaks
// between tests.
class StateFiles : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  // Two levels that do not exist yet: the directory is created with its parents.
  fs::path dir = tmp.path() / "share" / "vn.korvane.agent";
  // Kept as a shared_ptr so tests can still read items, count store calls and set refusals after
  // handing the store to AppStorage.
  std::shared_ptr<platform::MemoryCredentialStore> store = std::make_shared<platform::MemoryCredentialStore>();
  // Declared after dir and store, so both are initialised before this member uses them.
  platform::AppStorage app = platform::AppStorage("vn.korvane.agent", dir, store);
  // Holds the org and agent records; tests change them through write() and read them through
  // snapshot(), and each save takes the whole pair.
  Shared shared{default_org_config(), default_agent_state()};

  fs::path file(const char* name) const { return dir / name; }
  // True only if the read succeeded, an item exists and its value matches; a refused read counts
  // as not holding.
  bool store_holds(const char* account, const std::string& value) const {
    auto r = store->read("vn.korvane.agent", account);
    return r && *r && **r == value;
  }
  // Presence only, whatever the value; a failed read counts as absent.
  bool store_has(const char* account) const {
    auto r = store->read("vn.korvane.agent", account);
    return r && r->has_value();
  }
};

// With no files, loading must create the data directory with its parents and nothing inside it.
// The defaults come from the build settings.
TEST_F(StateFiles, NoFilesGiveDefaultsAndCreateOnlyTheDirectory) {
  EXPECT_EQ(load_org_config(app), default_org_config());
  EXPECT_EQ(load_agent_state(app), default_agent_state());
  EXPECT_FALSE(load_consent(app).has_value());
  ASSERT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(fs::is_empty(dir));

  const OrgConfig org = default_org_config();
  EXPECT_EQ(org.name, build::kDefaultOrgName);
  EXPECT_EQ(org.itEmail, build::kDefaultItEmail);
  EXPECT_EQ(org.dpoEmail, build::kDefaultDpoEmail);
  EXPECT_EQ(org.consentVersion, "2026.05.01");
  EXPECT_FALSE(org.hardBlockOnDecline);
  EXPECT_FALSE(org.logoUrl || org.backendUrl);
  const AgentState state = default_agent_state();
  EXPECT_TRUE(state.diagnostics_enabled && state.anonymize_username);
  EXPECT_FALSE(state.last_scan || state.last_telemetry_payload || state.notifications_muted_until || state.enrolment ||
               state.last_telemetry_status);
}

// Each case puts one broken file, or a directory in its place, into a freshly made data directory.
// Both loaders must still return defaults and the text must stay unchanged. The directory must
// hold exactly that one entry, so no replacement, backup or temporary is written. Cases include
// truncated JSON, an array, wrong types, nulls and a duplicate key.
TEST_F(StateFiles, UnusableFilesLoadAsDefaultsAndStayUntouched) {
  struct Case {
    const char* file;
    const char* text;  // nullptr: the name is a directory
  };
  const Case cases[] = {
      {kOrgConfigFile, "null"},
      {kOrgConfigFile, ""},
      {kOrgConfigFile, "{\"name\": \"A\""},
      {kOrgConfigFile, "[\"A\", \"it@a\", \"dpo@a\"]"},
      {kOrgConfigFile,
       "{\"name\": \"A\", \"itEmail\": \"i\", \"dpoEmail\": \"d\", \"logoUrl\": null, \"consentVersion\": \"1\"}"},
      {kOrgConfigFile, nullptr},
      {kAgentStateFile, "null"},
      {kAgentStateFile, "{\"diagnostics_enabled\": \"yes\"}"},
      {kAgentStateFile, "{\"last_scan\": null}"},
      {kAgentStateFile, "{\"diagnostics_enabled\": false, \"diagnostics_enabled\": false}"},
      {kAgentStateFile, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}: {}", c.file, c.text ? c.text : "<directory>"));
    // Recreating the directory keeps one case's file from affecting the next case.
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.text) {
      // tmp.write takes a path relative to the temporary root, hence the relative() conversion.
      tmp.write(fs::relative(file(c.file), tmp.path()).string(), c.text);
    } else {
      fs::create_directory(file(c.file));
    }
    EXPECT_EQ(load_org_config(app), default_org_config());
    EXPECT_EQ(load_agent_state(app), default_agent_state());
    if (c.text) {
      EXPECT_EQ(slurp(file(c.file)), c.text);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
}

// Each state file is read up to its own bound and loads as a missing one beyond it.
TEST_F(StateFiles, StateFilesAreReadUpToTheirBound) {
  // Saves non-default values so each case's predicate can tell a real load from a fallback to
  // defaults.
  shared.org->write()->name = "Padded Org";
  shared.state->write()->diagnostics_enabled = false;
  ASSERT_TRUE(save_org_config(shared, app));
  ASSERT_TRUE(save_agent_state(shared, app));
  ASSERT_TRUE(save_consent(app, ConsentRecord{true, Timestamp::from_unix(1777624200), "2026.05.01", "vi"}));
  struct Case {
    const char* file;
    size_t bound;
    std::function<bool()> loads;
  };
  const Case cases[] = {
      {kOrgConfigFile, kMaxOrgConfigBytes, [&] { return load_org_config(app).name == "Padded Org"; }},
      {kAgentStateFile, kMaxAgentStateBytes, [&] { return !load_agent_state(app).diagnostics_enabled; }},
      {kConsentFile, kMaxConsentBytes, [&] { return load_consent(app).has_value(); }},
  };
  for (const auto& c : cases) {
    const std::string saved = slurp(file(c.file));
    // The padding below assumes the saved text is no longer than the bound. At exactly the bound
    // the file loads; one byte more and it loads as missing.
    for (size_t size : {c.bound, c.bound + 1}) {
      SCOPED_TRACE(fmt::format("{} of {} bytes", c.file, size));
      // The saved record, then white space up to the size.
      tmp.write(fs::relative(file(c.file), tmp.path()).string(), saved + std::string(size - saved.size(), ' '));
      // Trailing spaces keep the JSON valid, so only the size decides. The predicate must be true
      // at the bound and false beyond it.
      EXPECT_EQ(c.loads(), size == c.bound);
    }
  }
}

// A save never writes what its own loader would refuse: a record whose text passes the bound fails
// before anything is written, so the next start still finds the last good file.
TEST_F(StateFiles, SavesStayWithinTheBoundTheirLoaderApplies) {
  struct Case {
    const char* file;
    size_t bound;
    // Puts `pad` into one text field of the record (and returns the record's pretty text).
    std::function<std::string(const std::string& pad)> set;
    std::function<util::Status()> save;
    // That field as a fresh load finds it; none for the defaults.
    std::function<std::optional<std::string>()> loaded;
  };
  // Set and saved through the lambdas below, which capture it by reference.
  ConsentRecord consent{true, Timestamp::from_unix(1777624200), "2026.05.01", ""};
  const Case cases[] = {
      {kOrgConfigFile, kMaxOrgConfigBytes,
       [&](const std::string& pad) {
         shared.org->write()->name = pad;
         return to_json_pretty(shared.org->snapshot());
       },
       [&] { return save_org_config(shared, app); },
       [&]() -> std::optional<std::string> {
         auto org = load_org_config(app);
         if (org == default_org_config()) return std::nullopt;
         return org.name;
       }},
      {kAgentStateFile, kMaxAgentStateBytes,
       [&](const std::string& pad) {
         shared.state->write()->last_telemetry_status =
             TelemetryStatus{Timestamp::from_unix(1777624300), "heartbeat", true, pad};
         return to_json_pretty(shared.state->snapshot());
       },
       [&] { return save_agent_state(shared, app); },
       [&]() -> std::optional<std::string> {
         auto status = load_agent_state(app).last_telemetry_status;
         if (!status) return std::nullopt;
         return status->detail;
       }},
      {kConsentFile, kMaxConsentBytes,
       [&](const std::string& pad) {
         consent.locale = pad;
         return to_json_pretty(consent);
       },
       [&] { return save_consent(app, consent); },
       [&]() -> std::optional<std::string> {
         auto loaded = load_consent(app);
         if (!loaded) return std::nullopt;
         return loaded->locale;
       }},
  };
  for (const auto& c : cases) {
    // Length of the pretty text with an empty field. Each 'x' of padding adds exactly one byte,
    // since it needs no escaping. With a frame of 180 and size S, the pad is S - 180 characters.
    const size_t frame = c.set("").size();
    for (size_t size : {c.bound - 1, c.bound, c.bound + 1}) {
      SCOPED_TRACE(fmt::format("{} of {} bytes", c.file, size));
      // Starts with no directory, so the first save must also create it.
      fs::remove_all(dir);
      // Writes a good file whose field reads "previous", so a refused save can be shown to leave
      // it in place.
      c.set("previous");
      ASSERT_TRUE(c.save());
      const std::string before = slurp(file(c.file));

      const std::string pad(size - frame, 'x');
      // Confirms the padded text is exactly the size under test, one below, at or one above the
      // bound.
      ASSERT_EQ(c.set(pad).size(), size);
      auto saved = c.save();
      // No temporary may remain, whether the save succeeded or was refused.
      EXPECT_FALSE(fs::exists(file(c.file).string() + ".tmp"));
      if (size <= c.bound) {
        ASSERT_TRUE(saved) << saved.error().chain();
        EXPECT_TRUE(c.loaded() == pad);
        continue;
      }
      EXPECT_FALSE(saved);
      if (!saved) {
        // The error's outer step names the temporary's write, and its chain mentions the bound's
        // number.
        EXPECT_EQ(saved.error().outermost(), "write " + file(c.file).string() + ".tmp");
        EXPECT_NE(saved.error().chain().find(std::to_string(c.bound)), std::string::npos) << saved.error().chain();
      }
      // Compared, not printed: the texts run to megabytes.
      EXPECT_TRUE(slurp(file(c.file)) == before);
      // The record in memory still holds the pad; only the disk keeps "previous".
      EXPECT_TRUE(c.loaded() == "previous");
    }
  }
}

// Every optional field is set so the round trip covers each one, and the non-ASCII name checks
// that UTF-8 text survives.
TEST_F(StateFiles, SavedRecordsLoadBackPrivateAndWithoutTemporaries) {
  {
    auto org = shared.org->write();
    org->name = "Công ty Ánh Dương";
    org->itEmail = "it@anhduong.vn";
    org->logoUrl = "https://anhduong.vn/logo.png";
    org->consentVersion = "2027.01.01";
    org->hardBlockOnDecline = true;
    org->backendUrl = "https://agents.anhduong.vn";
  }
  {
    auto state = shared.state->write();
    state->diagnostics_enabled = false;
    state->notifications_muted_until = Timestamp::from_unix(1777624200);
    state->enrolment = sample_enrolment();
    state->last_telemetry_status = TelemetryStatus{Timestamp::from_unix(1777624300), "heartbeat", true, "200 OK"};
    state->anonymize_username = false;
  }
  // A temporary file left with wider permissions must not widen the saved file.
  tmp.write(fs::relative(file("org_config.json.tmp"), tmp.path()).string(), "stale");
  ::chmod(file("org_config.json.tmp").c_str(), 0644);

  ASSERT_TRUE(save_org_config(shared, app));
  ASSERT_TRUE(save_agent_state(shared, app));

  EXPECT_EQ(load_org_config(app), shared.org->snapshot());
  EXPECT_TRUE(load_agent_state(app) == shared.state->snapshot());
  for (const char* name : {kOrgConfigFile, kAgentStateFile}) {
    // 0600 even though the stale temporary was 0644.
    EXPECT_EQ(mode_of(file(name)), 0600u) << name;
    EXPECT_FALSE(fs::exists(file(name).string() + ".tmp")) << name;
    // Nothing follows the closing brace: no newline or padding.
    EXPECT_EQ(slurp(file(name)).back(), '}') << name;
  }
  // The org file is exactly the pretty text, byte for byte.
  EXPECT_EQ(slurp(file(kOrgConfigFile)), to_json_pretty(shared.org->snapshot()));
}

TEST_F(StateFiles, EnrolmentIsStoredAsTenantAndTimeWithCredentialsInTheStore) {
  shared.state->write()->enrolment = sample_enrolment();
  ASSERT_TRUE(save_agent_state(shared, app));
  const std::string text = slurp(file(kAgentStateFile));
  // Only tenant_id and enrolled_at stay in the file, in that order; both credentials go to the
  // store.
  EXPECT_EQ(enrolment_keys(text), (std::vector<std::string>{"tenant_id", "enrolled_at"}));
  EXPECT_EQ(text.find(kDeviceKey), std::string::npos);
  EXPECT_EQ(text.find(kHmacSecret), std::string::npos);
  EXPECT_TRUE(store_holds(kDeviceKeyAccount, kDeviceKey));
  EXPECT_TRUE(store_holds(kHmacSecretAccount, kHmacSecret));

  // Unchanged credentials are not written again; changed ones are.
  const size_t writes = store->store_calls();
  // Same credentials again: the store call count must not change.
  ASSERT_TRUE(save_agent_state(shared, app));
  EXPECT_EQ(store->store_calls(), writes);
  shared.state->write()->enrolment->hmac_secret = "test-hmac-secret-0002";
  ASSERT_TRUE(save_agent_state(shared, app));
  // Exactly one more store call, for the changed secret only; the unchanged device key is not
  // written again.
  EXPECT_EQ(store->store_calls(), writes + 1);
  EXPECT_TRUE(store_holds(kHmacSecretAccount, "test-hmac-secret-0002"));
}

// The store's message becomes the outer error and the file keeps its previous bytes.
TEST_F(StateFiles, RefusingStoreFailsTheSaveAndLeavesTheFile) {
  ASSERT_TRUE(save_agent_state(shared, app));
  const std::string before = slurp(file(kAgentStateFile));
  {
    auto state = shared.state->write();
    state->enrolment = sample_enrolment();
    state->diagnostics_enabled = false;
  }
  // Later store calls fail with this message until set_refusal(std::nullopt).
  store->set_refusal("credential store is locked");
  auto saved = save_agent_state(shared, app);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().outermost(), "credential store is locked");
  EXPECT_EQ(slurp(file(kAgentStateFile)), before);
  // The record in memory keeps its new values.
  EXPECT_FALSE(shared.state->snapshot().diagnostics_enabled);
}

// A state the file cannot hold is refused before the credential store is touched: the keyring
// never holds credentials of an enrolment that no file records.
TEST_F(StateFiles, AStateOverItsBoundWritesNothingToTheStoreEither) {
  {
    // A detail of kMaxAgentStateBytes characters alone pushes the record's text past the bound.
    auto state = shared.state->write();
    state->enrolment = sample_enrolment();
    state->last_telemetry_status =
        TelemetryStatus{Timestamp::from_unix(1777624300), "heartbeat", false, std::string(kMaxAgentStateBytes, 'x')};
  }
  auto saved = save_agent_state(shared, app);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().outermost(), "write " + file(kAgentStateFile).string() + ".tmp");
  // No store call at all, so the bound check comes before credentials are stored.
  EXPECT_EQ(store->store_calls(), 0u);
  EXPECT_FALSE(store_has(kDeviceKeyAccount));
  EXPECT_FALSE(store_has(kHmacSecretAccount));
  // No earlier save happened here, so the refused save leaves no file at all.
  EXPECT_FALSE(fs::exists(file(kAgentStateFile)));

  // Within the bound the same enrolment is saved whole.
  shared.state->write()->last_telemetry_status->detail = "timeout";
  // Same enrolment with a short detail: file and both store items are written.
  ASSERT_TRUE(save_agent_state(shared, app));
  EXPECT_TRUE(store_holds(kDeviceKeyAccount, kDeviceKey));
  EXPECT_TRUE(store_holds(kHmacSecretAccount, kHmacSecret));
}

// After enrolment the keyring may be locked at any time (by the user, by a screen-lock policy).
// Credentials this process has stored or read back are not written again, so a save needs
// nothing of the store until they change.
TEST_F(StateFiles, ALockedStoreStopsNoSaveOfCredentialsItAlreadyHolds) {
  // The two ways this process comes to know the credentials before the store locks.
  enum class Known { StoredByASave, ReadBackAtStart };
  for (Known known : {Known::StoredByASave, Known::ReadBackAtStart}) {
    SCOPED_TRACE(known == Known::StoredByASave ? "stored by a save" : "read back at start");
    fs::remove_all(dir);
    auto keyring = std::make_shared<platform::MemoryCredentialStore>();
    auto storage = platform::AppStorage("vn.korvane.agent", dir, keyring);
    Shared here{default_org_config(), default_agent_state()};
    if (known == Known::StoredByASave) {
      here.state->write()->enrolment = sample_enrolment();
      ASSERT_TRUE(save_agent_state(here, storage));
    } else {
      // An earlier run stored the credentials and left the record without them.
      keyring->plant("vn.korvane.agent", kDeviceKeyAccount, kDeviceKey);
      keyring->plant("vn.korvane.agent", kHmacSecretAccount, kHmacSecret);
      EnrolmentState recorded = sample_enrolment();
      // Cleared credentials make the saved file lack them, as a file written by an earlier run
      // would.
      recorded.device_key.clear();
      recorded.hmac_secret.clear();
      here.state->write()->enrolment = recorded;
      ASSERT_TRUE(save_agent_state(here, storage));
      *here.state->write() = load_agent_state(storage);
      // The load filled both credentials from the planted items.
      ASSERT_TRUE(here.state->snapshot().enrolment == sample_enrolment());
    }
    // Baseline for showing the locked store receives no store call.
    const size_t stores = keyring->store_calls();

    keyring->set_refusal("credential store is locked");
    here.state->write()->diagnostics_enabled = false;
    auto saved = save_agent_state(here, storage);
    ASSERT_TRUE(saved) << saved.error().chain();
    // The save succeeded without any store call, and the file took the new flag.
    EXPECT_EQ(keyring->store_calls(), stores);
    EXPECT_FALSE(load_agent_state(storage).diagnostics_enabled);

    // New credentials still need the store: the save fails loudly and the file stays.
    const std::string before = slurp(file(kAgentStateFile));
    here.state->write()->enrolment->hmac_secret = "test-hmac-secret-0002";
    auto refused = save_agent_state(here, storage);
    ASSERT_FALSE(refused);
    // The whole chain is just the store's message, with no wrapping step.
    EXPECT_EQ(refused.error().chain(), "credential store is locked");
    EXPECT_EQ(slurp(file(kAgentStateFile)), before);
    keyring->set_refusal(std::nullopt);
    // Once unlocked, the same save stores the new secret.
    ASSERT_TRUE(save_agent_state(here, storage));
    EXPECT_TRUE(keyring->read("vn.korvane.agent", kHmacSecretAccount)->value_or("") == "test-hmac-secret-0002");
  }
}

// Agent state in the older layout, with both credentials inline; its enrolment equals
// sample_enrolment().
constexpr char kOldStateFile[] = R"({
  "last_scan": null,
  "last_telemetry_payload": {"agent_version": "0.1.4"},
  "diagnostics_enabled": false,
  "notifications_muted_until": null,
  "enrolment": {
    "device_key": "test-device-key-0001",
    "hmac_secret": "test-hmac-secret-0001",
    "tenant_id": "tenant-42",
    "enrolled_at": "2026-05-01T08:30:00.120Z"
  },
  "last_telemetry_status": null,
  "anonymize_username": true
})";

TEST_F(StateFiles, CredentialsInAnOldFileMoveToTheStore) {
  // The file's credentials win over whatever the store held before.
  ASSERT_TRUE(store->store("vn.korvane.agent", kDeviceKeyAccount, "test-device-key-stale"));
  tmp.write(fs::relative(file(kAgentStateFile), tmp.path()).string(), kOldStateFile);
  const AgentState loaded = load_agent_state(app);
  ASSERT_TRUE(loaded.enrolment.has_value());
  EXPECT_TRUE(*loaded.enrolment == sample_enrolment());
  EXPECT_FALSE(loaded.diagnostics_enabled);
  // The stale value has been overwritten with the file's key.
  EXPECT_TRUE(store_holds(kDeviceKeyAccount, kDeviceKey));
  EXPECT_TRUE(store_holds(kHmacSecretAccount, kHmacSecret));

  // Loading rewrote the file without credentials and with mode 0600.
  const std::string text = slurp(file(kAgentStateFile));
  EXPECT_EQ(enrolment_keys(text), (std::vector<std::string>{"tenant_id", "enrolled_at"}));
  EXPECT_EQ(text.find(kDeviceKey), std::string::npos);
  EXPECT_EQ(text.find(kHmacSecret), std::string::npos);
  EXPECT_EQ(mode_of(file(kAgentStateFile)), 0600u);
  // The next start finds the credentials in the store.
  EXPECT_TRUE(load_agent_state(app) == loaded);
}

// A refused store still lets the load return the file's credentials, and the file keeps its old
// bytes, so the move can happen on a later load.
TEST_F(StateFiles, OldFileStaysWhenTheStoreRefusesTheMove) {
  tmp.write(fs::relative(file(kAgentStateFile), tmp.path()).string(), kOldStateFile);
  store->set_refusal("credential store unavailable");
  const AgentState loaded = load_agent_state(app);
  ASSERT_TRUE(loaded.enrolment.has_value());
  EXPECT_TRUE(*loaded.enrolment == sample_enrolment());
  EXPECT_EQ(slurp(file(kAgentStateFile)), kOldStateFile);
}

// The record stays whatever the store answers; the enrolment then asks the store again and
// enrols anew only when it answers that an item does not exist.
TEST_F(StateFiles, EnrolmentWhoseCredentialsTheStoreLacksLoadsAsNotEnrolled) {
  // Current layout: the enrolment holds only tenant_id and enrolled_at.
  constexpr char kNewStateFile[] = R"({
  "last_scan": null,
  "last_telemetry_payload": null,
  "diagnostics_enabled": false,
  "notifications_muted_until": null,
  "enrolment": {
    "tenant_id": "tenant-42",
    "enrolled_at": "2026-05-01T08:30:00.120Z"
  },
  "last_telemetry_status": null,
  "anonymize_username": true
})";
  // Store contents before loading; only Both supplies a complete enrolment.
  enum class StoreHolds { Nothing, DeviceKeyOnly, HmacSecretOnly, Refuses, Both };
  for (auto holds : {StoreHolds::Nothing, StoreHolds::DeviceKeyOnly, StoreHolds::HmacSecretOnly, StoreHolds::Refuses,
                     StoreHolds::Both}) {
    // The trace shows the enum's index, not its name.
    SCOPED_TRACE(static_cast<int>(holds));
    // A new store per case, sharing the fixture's data directory.
    auto fresh = std::make_shared<platform::MemoryCredentialStore>();
    if (holds == StoreHolds::DeviceKeyOnly || holds == StoreHolds::Both) {
      ASSERT_TRUE(fresh->store("vn.korvane.agent", kDeviceKeyAccount, kDeviceKey));
    }
    if (holds == StoreHolds::HmacSecretOnly || holds == StoreHolds::Both) {
      ASSERT_TRUE(fresh->store("vn.korvane.agent", kHmacSecretAccount, kHmacSecret));
    }
    if (holds == StoreHolds::Refuses) fresh->set_refusal("credential store is locked");
    auto other = platform::AppStorage("vn.korvane.agent", dir, fresh);
    // Rewritten each case; the end of the loop checks no load changed it.
    tmp.write(fs::relative(file(kAgentStateFile), tmp.path()).string(), kNewStateFile);

    const AgentState loaded = load_agent_state(other);
    EXPECT_FALSE(loaded.diagnostics_enabled);
    if (holds == StoreHolds::Both) {
      ASSERT_TRUE(loaded.enrolment.has_value());
      EXPECT_TRUE(*loaded.enrolment == sample_enrolment());
    } else if (holds != StoreHolds::Refuses) {
      // The store answers that an item does not exist: not enrolled, so the agent enrols again.
      EXPECT_FALSE(loaded.enrolment.has_value());
    } else {
      // A store that cannot answer keeps the record, so no second enrolment is sent meanwhile.
      ASSERT_TRUE(loaded.enrolment.has_value());
      // The credentials are empty, yet tenant and time are kept from the file.
      EXPECT_FALSE(has_credentials(*loaded.enrolment));
      EXPECT_EQ(loaded.enrolment->tenant_id, "tenant-42");
      EXPECT_EQ(loaded.enrolment->enrolled_at, sample_enrolment().enrolled_at);
    }
    // No case of loading rewrites a file that has no credentials in it.
    EXPECT_EQ(slurp(file(kAgentStateFile)), kNewStateFile);
  }
}

TEST_F(StateFiles, ConsentFileReadsAsNoConsentUnlessComplete) {
  struct Case {
    const char* text;  // nullptr: "consent.json" is a directory
    bool valid;
  };
  // Only the complete record counts; the same record without locale reads as no consent.
  const Case cases[] = {
      {nullptr, false},
      {"", false},
      {"{\"consented\": true, \"consentedAt\": \"2026-05-01T08:30:00Z\", \"consentVersion\": \"2026.05.01\"}", false},
      {"{\"consented\": true, \"consentedAt\": \"2026-05-01T08:30:00Z\", \"consentVersion\": \"2026.05.01\", "
       "\"locale\": \"vi\"}",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "<directory>");
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.text)
      tmp.write(fs::relative(file(kConsentFile), tmp.path()).string(), c.text);
    else
      fs::create_directory(file(kConsentFile));
    auto consent = load_consent(app);
    ASSERT_EQ(consent.has_value(), c.valid);
    if (c.valid) {
      EXPECT_TRUE(consent->consented);
      EXPECT_EQ(consent->locale, "vi");
      EXPECT_EQ(consent->consentedAt, Timestamp::from_unix(1777624200));
    }
  }
}

TEST_F(StateFiles, SavedConsentLoadsBack) {
  // A refused consent and a non-zero second timestamp argument must both round trip exactly.
  const ConsentRecord record{false, Timestamp::from_unix(1777624200, 250000), "2026.05.01", "en"};
  ASSERT_TRUE(save_consent(app, record));
  EXPECT_EQ(load_consent(app), record);
  EXPECT_EQ(mode_of(file(kConsentFile)), 0600u);
}

// Makes renames over `target` fail: an immutable target where the file system allows it (root),
// else a directory without write permission.
class RenameBlocker {
 public:
  // Tries to set the immutable flag on the target and keeps the descriptor only if that worked, so
  // the destructor can clear the flag. Otherwise it closes the descriptor and, unless running as
  // root, makes the parent directory 0555; root is skipped because root ignores directory write
  // permission.
  explicit RenameBlocker(fs::path target) : target_(std::move(target)) {
    int fd = ::open(target_.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      int immutable = flags | FS_IMMUTABLE_FL;
      if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) == 0) immutable_fd_ = fd;
    }
    if (immutable_fd_ < 0) {
      if (fd >= 0) ::close(fd);
      if (::geteuid() != 0) read_only_dir_ = ::chmod(target_.parent_path().c_str(), 0555) == 0;
    }
  }
  // Clears the immutable flag through the kept descriptor, or sets the parent directory back to
  // 0755.
  ~RenameBlocker() {
    if (immutable_fd_ >= 0) {
      int flags = 0;
      ::ioctl(immutable_fd_, FS_IOC_GETFLAGS, &flags);
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(immutable_fd_, FS_IOC_SETFLAGS, &flags);
      ::close(immutable_fd_);
    }
    if (read_only_dir_) ::chmod(target_.parent_path().c_str(), 0755);
  }
  // False when neither method took effect; the test then skips.
  [[nodiscard]] bool active() const { return immutable_fd_ >= 0 || read_only_dir_; }

 private:
  fs::path target_;
  // -1 means the immutable flag was not set.
  int immutable_fd_ = -1;
  bool read_only_dir_ = false;
};

// A failed rename must leave the old file intact and the new text in the temporary. The next save
// must replace both.
TEST_F(StateFiles, FailedRenameLeavesTheOldFileAndTheTemporaryBesideIt) {
  ASSERT_TRUE(save_agent_state(shared, app));
  const std::string before = slurp(file(kAgentStateFile));
  // The temporary exists beforehand so that a read-only directory still lets it be rewritten.
  tmp.write(fs::relative(file("agent_state.json.tmp"), tmp.path()).string(), "stale");
  shared.state->write()->diagnostics_enabled = false;
  {
    // The scope ends before the retried save, so the blocker is undone first.
    RenameBlocker blocker(file(kAgentStateFile));
    if (!blocker.active()) GTEST_SKIP() << "cannot make a rename fail on this file system";
    auto saved = save_agent_state(shared, app);
    ASSERT_FALSE(saved);
    // The outer step names the rename, and at least one cause is chained below it.
    EXPECT_EQ(saved.error().outermost(), "rename to " + file(kAgentStateFile).string());
    EXPECT_GE(saved.error().messages().size(), 2u);
  }
  EXPECT_EQ(slurp(file(kAgentStateFile)), before);
  // The temporary holds the complete new record the rename could not install.
  EXPECT_EQ(slurp(file("agent_state.json.tmp")), to_json_pretty(shared.state->snapshot()));
  // The next save overwrites the temporary and succeeds.
  ASSERT_TRUE(save_agent_state(shared, app));
  EXPECT_FALSE(load_agent_state(app).diagnostics_enabled);
  // A successful rename leaves no temporary.
  EXPECT_FALSE(fs::exists(file("agent_state.json.tmp")));
}

TEST_F(StateFiles, SaveErrorsNameTheirStep) {
  ASSERT_TRUE(save_org_config(shared, app));
  const std::string before = slurp(file(kOrgConfigFile));
  // A directory where the temporary goes makes the write step fail.
  fs::create_directory(file("org_config.json.tmp"));
  auto saved = save_org_config(shared, app);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().outermost(), "write " + file("org_config.json.tmp").string());
  EXPECT_EQ(slurp(file(kOrgConfigFile)), before);

  // A data directory that cannot be created: its place is taken by a file.
  const fs::path blocked = tmp.write("blocked", "not a directory");
  auto elsewhere = platform::AppStorage("vn.korvane.agent", blocked / "vn.korvane.agent",
                                        std::make_shared<platform::MemoryCredentialStore>());
  // Both saves take (Shared, AppStorage), so they are looped over as function pointers.
  for (auto* save : {&save_org_config, &save_agent_state}) {
    auto s = (*save)(shared, elsewhere);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().outermost(), "failed to create app data dir");
  }
  // A default record is enough: the save fails at the directory step.
  auto consent = save_consent(elsewhere, ConsentRecord{});
  ASSERT_FALSE(consent);
  EXPECT_EQ(consent.error().outermost(), "failed to create app data dir");
  // ensure_app_data_dir reports the same step when called on its own.
  EXPECT_EQ(ensure_app_data_dir(elsewhere).error().outermost(), "failed to create app data dir");
  // ...and the loaders fall back silently.
  EXPECT_EQ(load_org_config(elsewhere), default_org_config());
  EXPECT_FALSE(load_consent(elsewhere).has_value());
}

}  // namespace
}  // namespace korvane::config
