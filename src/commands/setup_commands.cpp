#include "commands/setup_commands.h"

#include <optional>
#include <string>
#include <string_view>

#include "storage/secrets.h"
#include "util/text.h"
#include "x_api/auth_status.h"

namespace pixorra::commands {
namespace {

namespace secrets = storage::secrets;

// What the settings show in place of a stored secret.
constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Whether a value given to "save_secrets" must be found stored afterwards: its
// trimmed form is not empty and the value as given holds a character other
// than the mask characters (surrounding blanks count as such characters).
bool must_be_stored(const std::optional<std::string>& given) {
  return given && !util::trim_white_space(*given).empty() && !secrets::is_mask_only(*given);
}

Result<SetupStatus> get_setup_status() {
  secrets::AppSecrets stored = TRY(secrets::load_app_secrets());
  x_api::oauth::AuthStatus auth = TRY(x_api::oauth::get_auth_status());
  SetupStatus status;
  status.has_xai_key = stored.xai_api_key.has_value();
  status.has_x_credentials = stored.x_client_id.has_value();
  status.x_connected = auth.connected;
  status.username = std::move(auth.username);
  status.onboarding_complete = status.has_xai_key && status.has_x_credentials && status.x_connected;
  return status;
}

Result<void> save_secrets(const secrets::AppSecrets& given) {
  TRY(secrets::save_app_secrets(given));
  secrets::AppSecrets stored = TRY(secrets::load_app_secrets());
  if (must_be_stored(given.xai_api_key) && !stored.xai_api_key) {
    return fail(AppError::other("Failed to save xAI API key"));
  }
  if (must_be_stored(given.x_client_id) && !stored.x_client_id) {
    return fail(AppError::other("Failed to save X Client ID"));
  }
  return {};
}

Result<secrets::AppSecrets> get_secrets_masked() {
  secrets::AppSecrets stored = TRY(secrets::load_app_secrets());
  auto mask = [](const std::optional<std::string>& value) {
    return value ? std::optional<std::string>(kMask) : std::nullopt;
  };
  return secrets::AppSecrets{mask(stored.xai_api_key), std::move(stored.x_client_id), mask(stored.x_client_secret)};
}

}  // namespace
void register_setup_commands(Dispatcher& dispatcher) {
  dispatcher.add<>("get_setup_status", {}, [](const CommandContext&) { return get_setup_status(); });
  dispatcher.add<secrets::AppSecrets>(
      "save_secrets", {"secrets"},
      [](const CommandContext&, secrets::AppSecrets given) { return save_secrets(given); });
  dispatcher.add<>("get_secrets_masked", {}, [](const CommandContext&) { return get_secrets_masked(); });
  dispatcher.add<>("get_secrets_debug", {}, [](const CommandContext&) { return secrets::secrets_debug_info(); });
  dispatcher.add<>("get_x_auth_status", {}, [](const CommandContext&) { return x_api::oauth::get_auth_status(); });
  dispatcher.add<>("disconnect_x_account", {}, [](const CommandContext&) { return secrets::clear_x_tokens(); });
}

}  // namespace pixorra::commands
