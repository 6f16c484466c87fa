#include "storage/secret_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "storage/secrets.h"

namespace pixorra::storage::secrets {
namespace {

const SecretSchema kSchema = {
    "com.ondrel.pixorra.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
};

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

bool session_bus_reachable() {
  ErrorHolder holder;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &holder.error));
  return bus != nullptr;
}

// What is missing when the store cannot be asked at all, judged by the
// failure's domain and code (its text is GLib's, in the user's language):
// nothing on the bus provides the Secret Service, or there is no session bus.
// Such a failure passes once a keyring runs: the next call asks again.
std::optional<std::string_view> missing_keyring(const GError* error) {
  if (error == nullptr) return std::nullopt;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return "No keyring is running: nothing on the session bus provides the Secret Service";
  }
  // A connection that cannot be made fails in GIO's domain, as do others (a
  // call timed out): asking for the bus itself tells them apart.
  if (error->domain == G_IO_ERROR && !session_bus_reachable()) {
    return "No keyring can be reached: there is no session bus";
  }
  return std::nullopt;
}

}  // namespace

AppError secret_service_error(const GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "Secret Service failure";
  if (auto missing = missing_keyring(error)) return AppError::io(std::string(*missing) + " (" + text + ")");
  return AppError::io(std::move(text));
}

namespace {

// Whether the Secret Service answers but has no unlocked default keyring to write into.
bool default_keyring_missing_or_locked() {
  ErrorHolder service_error;
  GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &service_error.error));
  if (!service) return false;
  ErrorHolder collection_error;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &collection_error.error));
  if (!collection) return true;
  return secret_collection_get_locked(collection.get()) != FALSE;
}

// What the user calls the entry, for messages.
std::string entry_name(std::string_view key) {
  if (key == kXaiApiKey) return "The xAI API key";
  if (key == kXClientId) return "The X Client ID";
  if (key == kXClientSecret) return "The X Client Secret";
  if (key == kXTokens) return "The X sign-in";
  return "The credential";
}

// A write refused because no keyring is unlocked (none was ever made, or the prompt to
// make or unlock it was cancelled) gets words and a way out instead of the D-Bus text.
AppError write_error(std::string_view key, const GError* error) {
  // A keyring that is not there at all is told as such, never as one to unlock.
  if (missing_keyring(error) || !default_keyring_missing_or_locked()) return secret_service_error(error);
  return AppError::io(entry_name(key) +
                      " was not saved: no keyring is unlocked (there is none yet, or its password prompt was "
                      "cancelled). Save again and create or unlock the keyring when its prompt opens, or first in "
                      "the Passwords and Keys app.");
}

class SecretServiceStore final : public SecretStore {
 public:
  std::string service_name() const override { return std::string(kServiceName); }

  Result<std::optional<std::string>> read(std::string_view key) override {
    const std::string account(key), service(kServiceName);
    ErrorHolder holder;
    gchar* value = secret_password_lookup_sync(&kSchema, nullptr, &holder.error, "service", service.c_str(), "account",
                                               account.c_str(), nullptr);
    if (holder.error != nullptr) return fail(secret_service_error(holder.error));
    if (value == nullptr) return std::optional<std::string>{};
    std::string text(value);
    secret_password_free(value);  // wipes the copy libsecret handed us
    return std::optional<std::string>{std::move(text)};
  }

  Result<void> write(std::string_view key, std::string_view value) override {
    const std::string account(key), service(kServiceName), text(value);
    const std::string label = "Pixorra: " + account;
    ErrorHolder holder;
    gboolean ok =
        secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                   &holder.error, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (!ok || holder.error != nullptr) return fail(write_error(key, holder.error));
    return {};
  }

  Result<void> remove(std::string_view key) override {
    const std::string account(key), service(kServiceName);
    ErrorHolder holder;
    secret_password_clear_sync(&kSchema, nullptr, &holder.error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (holder.error != nullptr) return fail(secret_service_error(holder.error));
    return {};
  }
};

std::mutex slot_mutex;

std::shared_ptr<SecretStore>& store_slot() {
  static std::shared_ptr<SecretStore> slot = secret_service_store();
  return slot;
}

}  // namespace

std::shared_ptr<SecretStore> secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

std::shared_ptr<SecretStore> current_store() {
  std::lock_guard lock(slot_mutex);
  return store_slot();
}

std::shared_ptr<SecretStore> replace_store(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(slot_mutex);
  store_slot().swap(store);
  return store;
}

}  // namespace pixorra::storage::secrets
