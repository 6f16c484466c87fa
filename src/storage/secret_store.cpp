#include "storage/secret_store.h"

#include <libsecret/secret.h>

#include <mutex>
#include <string>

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

// The store's own message; it never carries the value being written.
AppError store_error(const GError* error) {
  return AppError::io(error != nullptr && error->message != nullptr ? error->message : "Secret Service failure");
}

class SecretServiceStore final : public SecretStore {
 public:
  std::string service_name() const override { return std::string(kServiceName); }

  Result<std::optional<std::string>> read(std::string_view key) override {
    const std::string account(key), service(kServiceName);
    ErrorHolder holder;
    gchar* value = secret_password_lookup_sync(&kSchema, nullptr, &holder.error, "service", service.c_str(), "account",
                                               account.c_str(), nullptr);
    if (holder.error != nullptr) return fail(store_error(holder.error));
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
    if (!ok || holder.error != nullptr) return fail(store_error(holder.error));
    return {};
  }

  Result<void> remove(std::string_view key) override {
    const std::string account(key), service(kServiceName);
    ErrorHolder holder;
    secret_password_clear_sync(&kSchema, nullptr, &holder.error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (holder.error != nullptr) return fail(store_error(holder.error));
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
