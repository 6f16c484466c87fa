#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "json/record.h"

// The user's credentials and the X account's tokens, one credential-store entry
// per secrets key. Values are read from the store at each use and never kept.
namespace pixorra::storage::secrets {

inline constexpr std::string_view kXaiApiKey = "xai_api_key";
inline constexpr std::string_view kXClientId = "x_client_id";
inline constexpr std::string_view kXClientSecret = "x_client_secret";
inline constexpr std::string_view kXTokens = "x_tokens";

// The stored X tokens; "x_tokens" holds them as compact JSON.
struct XTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_at;  // seconds since the UNIX epoch
  std::optional<std::string> username;
  std::optional<std::string> user_id;

  bool operator==(const XTokens&) const = default;
};

// The three credentials as the settings exchange them.
struct AppSecrets {
  std::optional<std::string> xai_api_key;
  std::optional<std::string> x_client_id;
  std::optional<std::string> x_client_secret;

  bool operator==(const AppSecrets&) const = default;
};

// What the settings show about the stored credentials.
struct SecretsDebugInfo {
  std::string storage_path;  // the service name the entries are filed under
  bool has_xai_key = false;
  bool has_x_client_id = false;
  std::optional<std::string> x_client_id_preview;
  bool has_x_client_secret = false;
};

// Whether every character of `text` is "*" or "•" (an empty text included).
bool is_mask_only(std::string_view text);

// Whether `value`, trimmed, is empty or only "*" and "•": such a text is never stored.
bool is_masked_placeholder(std::string_view value);

// A client id of at most 8 bytes whole; a longer one as its head (at most 4
// bytes), "…" and its tail (at most 4 bytes), cut on character boundaries.
std::string client_id_preview(std::string_view client_id);

// The key's value, none when there is no entry.
Result<std::optional<std::string>> get_secret(std::string_view key);

// Stores the trimmed value under the key unless it is a masked placeholder, in
// which case any stored value stays as it is.
Result<void> save_secret(std::string_view key, std::string_view value);

// The stored tokens, none when there are none; unreadable stored text is Json.
Result<std::optional<XTokens>> load_x_tokens();
// Writes (a connect) and removal (a disconnect) take the token record's lock,
// so neither can land inside an update_x_tokens.
Result<void> save_x_tokens(const XTokens& tokens);
// Removes the stored tokens (nothing is sent to X); no tokens is no error.
Result<void> clear_x_tokens();
// Reads the stored tokens, hands them to `change` and stores what it answers
// (nothing when it answers none), all under the token record's lock.
Result<void> update_x_tokens(const std::function<std::optional<XTokens>(std::optional<XTokens>)>& change);

Result<AppSecrets> load_app_secrets();
// Stores each present value that is not a placeholder, in the order xAI key,
// client id, client secret; never removes one. The first failure stops it.
Result<void> save_app_secrets(const AppSecrets& secrets);

Result<SecretsDebugInfo> secrets_debug_info();

}  // namespace pixorra::storage::secrets

namespace pixorra::json {

template <>
struct RecordTraits<storage::secrets::XTokens> {
  using T = storage::secrets::XTokens;
  static constexpr std::string_view name = "XTokens";
  static constexpr auto fields = std::make_tuple(
      field("accessToken", &T::access_token), field("refreshToken", &T::refresh_token),
      field("expiresAt", &T::expires_at), field("username", &T::username), field("userId", &T::user_id));
};

template <>
struct RecordTraits<storage::secrets::AppSecrets> {
  using T = storage::secrets::AppSecrets;
  static constexpr std::string_view name = "AppSecrets";
  static constexpr auto fields =
      std::make_tuple(field("xaiApiKey", &T::xai_api_key), field("xClientId", &T::x_client_id),
                      field("xClientSecret", &T::x_client_secret));
};

template <>
struct RecordTraits<storage::secrets::SecretsDebugInfo> {
  using T = storage::secrets::SecretsDebugInfo;
  static constexpr std::string_view name = "SecretsDebugInfo";
  static constexpr auto fields =
      std::make_tuple(field("storagePath", &T::storage_path), field("hasXaiKey", &T::has_xai_key),
                      field("hasXClientId", &T::has_x_client_id), field("xClientIdPreview", &T::x_client_id_preview),
                      field("hasXClientSecret", &T::has_x_client_secret));
};

}  // namespace pixorra::json
