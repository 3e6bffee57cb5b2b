/*
 * Implements the credential store over libsecret's synchronous API. Each operation takes the
 * mutex, connects to the Secret Service afresh and builds the "service"/"account" attribute table
 * from the shared schema before it searches, stores or clears. A lock, found on the default
 * collection or on a matching item, is reported as "credential store is locked"; connection and
 * D-Bus failures carry "credential store unavailable". Only open_for_storing_items asks for an
 * unlock, and the other operations only report the lock.
 */
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "platform/glib_ptr.hpp"

namespace korvane::platform {
namespace {

// Stores, searches and clears all use this one schema, so they match on the same two string
// attributes. The nullptr entry ends the attribute list.
const SecretSchema kSchema = {
    "vn.korvane.agent.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

using SecretValuePtr = RefPtr<SecretValue, secret_value_ref, secret_value_unref>;

// Takes ownership of a GError and turns it into an error under `outer`.
util::Error take_error(GError* err, const char* outer) {
  return from_gerror(err).context(outer);
}

constexpr char kUnavailable[] = "credential store unavailable";
constexpr char kLocked[] = "credential store is locked";

util::Result<GObjectPtr<SecretService>> connect() {
  GError* err = nullptr;
  // The returned service reference is handed to adopt_object, which releases it when the handle
  // goes away.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  if (!service) return util::fail(take_error(err, kUnavailable));
  return adopt_object(service);
}

// The varargs list must end with nullptr, and its keys must name attributes declared in kSchema.
GHashTablePtr attributes(const std::string& service, const std::string& account) {
  return GHashTablePtr::adopt(
      secret_attributes_build(&kSchema, "service", service.c_str(), "account", account.c_str(), nullptr));
}

// The default collection must exist and be unlocked: a locked one answers lookups as if empty
// and refuses to create items.
util::Status check_default_collection(SecretService* service, bool must_exist) {
  GError* err = nullptr;
  // A set error means the service failed. A null collection with no error means no default alias
  // exists, which must_exist decides on.
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  if (err) return util::fail(take_error(err, kUnavailable));
  if (!collection) {
    if (must_exist) return util::fail(util::Error("no default collection").context(kUnavailable));
    return {};
  }
  // Owning the reference here releases it on both returns below.
  auto owned = adopt_object(collection);
  if (secret_collection_get_locked(collection)) return util::fail(kLocked);
  return {};
}

util::Result<GObjectListPtr> search(SecretService* service, GHashTable* attrs) {
  GError* err = nullptr;
  // SECRET_SEARCH_ALL returns every match rather than the first. Without the unlock or load flags,
  // locked items stay locked and secrets are not fetched.
  GObjectListPtr items(secret_service_search_sync(service, &kSchema, attrs, SECRET_SEARCH_ALL, nullptr, &err));
  if (err) return util::fail(take_error(err, kUnavailable));
  return items;
}

}  // namespace

util::Status SecretServiceCredentialStore::store_item(const std::string& service, const std::string& account,
                                                      const std::string& secret) {
  std::lock_guard lock(mu_);
  KORVANE_TRY(svc, connect());
  // A store needs the default collection to exist, while read and remove treat a missing one as
  // nothing stored.
  KORVANE_CHECK(check_default_collection(svc.get(), true));
  auto attrs = attributes(service, account);
  // The size is passed explicitly, so a secret holding NUL bytes is kept whole.
  auto value = SecretValuePtr::adopt(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // The visible label joins both attributes, e.g. service "mail" and account "alice" give "mail
  // alice".
  const std::string label = service + " " + account;
  GError* err = nullptr;
  if (!secret_service_store_sync(svc.get(), &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 value.get(), nullptr, &err)) {
    return util::fail(take_error(err, "credential store refused to store the item"));
  }
  return {};
}

util::Result<std::optional<std::string>> SecretServiceCredentialStore::read_item(const std::string& service,
                                                                                 const std::string& account) {
  std::lock_guard lock(mu_);
  KORVANE_TRY(svc, connect());
  auto attrs = attributes(service, account);
  KORVANE_TRY(items, search(svc.get(), attrs.get()));
  // Locked matches are skipped, so an unlocked duplicate can still answer. The lock becomes the
  // error only when nothing readable was found.
  bool saw_locked = false;
  for (GList* l = items.get(); l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      saw_locked = true;
      continue;
    }
    GError* err = nullptr;
    // The search did not load secrets, so each one is fetched here on demand.
    if (!secret_item_load_secret_sync(item, nullptr, &err)) {
      return util::fail(take_error(err, "credential store could not read the item"));
    }
    auto value = SecretValuePtr::adopt(secret_item_get_secret(item));
    if (!value) return util::fail(util::Error("no secret").context("credential store could not read the item"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The first readable match wins, and any later duplicates are ignored.
    return std::optional<std::string>(std::string(bytes, length));
  }
  if (saw_locked) return util::fail(kLocked);
  // Nothing matched. Because a locked collection answers as if empty, this check keeps a lock from
  // passing for "not stored".
  KORVANE_CHECK(check_default_collection(svc.get(), false));
  return std::optional<std::string>{};
}

util::Status SecretServiceCredentialStore::remove_item(const std::string& service, const std::string& account) {
  std::lock_guard lock(mu_);
  KORVANE_TRY(svc, connect());
  auto attrs = attributes(service, account);
  KORVANE_TRY(items, search(svc.get(), attrs.get()));
  for (GList* l = items.get(); l; l = l->next) {
    // Any locked match fails the whole removal before anything is cleared.
    if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return util::fail(kLocked);
  }
  // With no matches, the same check tells a truly empty result apart from one hidden by a lock.
  if (!items) KORVANE_CHECK(check_default_collection(svc.get(), false));
  GError* err = nullptr;
  // FALSE without an error means there was nothing to delete.
  if (!secret_service_clear_sync(svc.get(), &kSchema, attrs.get(), nullptr, &err) && err) {
    return util::fail(take_error(err, "credential store refused to delete the item"));
  }
  return {};
}

util::Status SecretServiceCredentialStore::open_for_storing_items() {
  std::lock_guard lock(mu_);
  KORVANE_TRY(svc, connect());
  GError* err = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(svc.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
  if (err) return util::fail(take_error(err, kUnavailable));
  if (!collection) return util::fail(util::Error("no default collection").context(kUnavailable));
  auto owned = adopt_object(collection);
  if (!secret_collection_get_locked(collection)) return {};
  // The list only borrows the collection pointer, so g_list_free frees the list alone and `owned`
  // still releases the collection.
  GList* objects = g_list_append(nullptr, collection);
  // Counts what the prompt unlocked: none when it was dismissed or could not be shown.
  const gint unlocked = secret_service_unlock_sync(svc.get(), objects, nullptr, nullptr, &err);
  g_list_free(objects);
  if (err) return util::fail(take_error(err, kLocked));
  if (unlocked < 1) return util::fail(kLocked);
  return {};
}

std::shared_ptr<CredentialStore> system_credential_store() {
  // Each call makes a separate store with its own mutex, so two stores do not serialise each
  // other's calls.
  return std::make_shared<SecretServiceCredentialStore>();
}

}  // namespace korvane::platform
