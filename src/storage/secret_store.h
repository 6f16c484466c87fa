#pragma once

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace pixorra::storage::secrets {

// Where the credential entries live: one text per secrets key. Every call goes
// to the backing store; nothing is kept in memory between calls.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The name the entries are filed under, as the settings show it.
  virtual std::string service_name() const = 0;
  // The key's value; none when there is no entry. A store failure is Io.
  virtual Result<std::optional<std::string>> read(std::string_view key) = 0;
  // Creates or replaces the key's entry.
  virtual Result<void> write(std::string_view key, std::string_view value) = 0;
  // Removes the key's entry; a missing entry is no error.
  virtual Result<void> remove(std::string_view key) = 0;
};

// The error for a failed Secret Service call, with GLib's own text (which
// never carries a value being written). When no
// keyring can be asked at all (nothing on the session bus provides the Secret
// Service, or there is no session bus), it says that first: "No keyring is
// running: …" or "No keyring can be reached: …", judged by the failure's
// domain and code, never by its text.
AppError secret_service_error(const GError* error);

// The service name of the desktop's Secret Service entries.
inline constexpr std::string_view kServiceName = "com.ondrel.pixorra";

// The desktop's Secret Service (libsecret, default collection), one item per key
// with the attributes service = kServiceName and account = the key.
std::shared_ptr<SecretStore> secret_service_store();

// The store every secrets operation uses: the Secret Service unless replaced.
std::shared_ptr<SecretStore> current_store();

// Puts `store` in place of the current one and answers the previous one; for
// tests that need a store with scripted failures.
std::shared_ptr<SecretStore> replace_store(std::shared_ptr<SecretStore> store);

}  // namespace pixorra::storage::secrets
