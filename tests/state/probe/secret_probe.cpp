// Runs credential store operations in a process of its own, so a test can choose its environment
// (no session bus, a private locked keyring). Prints one line per operation: "ok", "none",
// "found" or "error: <chain>"; never a secret. The secret to store comes from standard input.
//   secret_probe SERVICE ACCOUNT OP...   (OP: store, read, remove, lock: locks the default collection,
//                                         open: asks whether a store could keep an item now,
//                                         account=NAME: the following operations use account NAME,
//                                         save-enrolled: saves an enrolled agent state for SERVICE in
//                                         $KORVANE_PROBE_DATA, load-state: loads it and prints
//                                         "enrolled", "record without credentials" or "not enrolled")
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "config/state.hpp"
#include "platform/secret_store.hpp"

namespace {

bool lock_default_collection() {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (!service) return false;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  bool ok = false;
  if (collection) {
    GList* objects = g_list_append(nullptr, collection);
    ok = secret_service_lock_sync(service, objects, nullptr, nullptr, &err) > 0;
    g_list_free(objects);
    g_object_unref(collection);
  }
  if (err) g_error_free(err);
  g_object_unref(service);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (argc - i < 3) {
    std::fprintf(stderr, "usage: secret_probe SERVICE ACCOUNT OP...\n");
    return 2;
  }
  const std::string service = argv[i++];
  std::string account = argv[i++];
  const std::string secret((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto shared_store = std::make_shared<korvane::platform::SecretServiceCredentialStore>();
  auto& store = *shared_store;
  const char* data = std::getenv("KORVANE_PROBE_DATA");
  const korvane::platform::AppStorage storage(service, std::filesystem::path(data ? data : "."), shared_store);
  for (; i < argc; ++i) {
    const std::string op = argv[i];
    if (op == "store") {
      auto s = store.store(service, account, secret);
      std::printf("%s\n", s ? "ok" : ("error: " + s.error().chain()).c_str());
    } else if (op == "read") {
      auto r = store.read(service, account);
      std::printf("%s\n", !r ? ("error: " + r.error().chain()).c_str() : *r ? "found" : "none");
    } else if (op == "remove") {
      auto s = store.remove(service, account);
      std::printf("%s\n", s ? "ok" : ("error: " + s.error().chain()).c_str());
    } else if (op == "open") {
      auto s = store.open_for_storing();
      std::printf("%s\n", s ? "ok" : ("error: " + s.error().chain()).c_str());
    } else if (op.rfind("account=", 0) == 0) {
      account = op.substr(8);
    } else if (op == "save-enrolled") {
      korvane::config::Shared shared(korvane::config::default_org_config(), korvane::config::default_agent_state());
      shared.state->write()->enrolment = korvane::config::EnrolmentState{secret + "-device", secret + "-hmac",
                                                                         "tenant-7", korvane::config::Timestamp::now()};
      auto s = korvane::config::save_agent_state(shared, storage);
      std::printf("%s\n", s ? "ok" : ("error: " + s.error().chain()).c_str());
    } else if (op == "load-state") {
      const auto state = korvane::config::load_agent_state(storage);
      std::printf("%s\n", !state.enrolment                                     ? "not enrolled"
                          : korvane::config::has_credentials(*state.enrolment) ? "enrolled"
                                                                               : "record without credentials");
    } else if (op == "lock") {
      std::printf("%s\n", lock_default_collection() ? "ok" : "lock failed");
    } else {
      std::printf("unknown op\n");
      return 2;
    }
  }
  return 0;
}
