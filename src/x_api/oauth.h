#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.h"
#include "http/request.h"
#include "http/response.h"
#include "json/record.h"
#include "storage/secrets.h"
#include "util/opener.h"
#include "x_api/auth_status.h"
#include "x_api/settings.h"

namespace pixorra::x_api::oauth {

inline constexpr std::string_view kScope = "tweet.read tweet.write users.read media.write offline.access";

// The user's X application, read from the secrets store at each use.
struct OAuthCredentials {
  std::string client_id;
  std::optional<std::string> client_secret;
};

// The token endpoint's answer (authorisation code and refresh grants).
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> token_type;
};

// "X Client ID not set" when no client id is stored; no secret is no error.
Result<OAuthCredentials> load_oauth_credentials();

// The authorisation page's address with its parameters in the fixed order,
// every value percent-encoded.
std::string authorization_url(std::string_view page, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view state, std::string_view challenge);

// The whole connect: PKCE, the loopback listener, the browser (through
// `opener`), the wait for the redirect, the state check, the code exchange, the
// profile and storing the tokens.
Result<AuthStatus> start_oauth_flow(const XSettings &settings, const util::Opener &opener);

// Exchanges the code (with a client of its own), looks up the user and stores
// the tokens, replacing any stored before.
Result<storage::secrets::XTokens> exchange_code(const XSettings &settings, std::string_view code,
                                                std::string_view verifier, std::string_view redirect_uri,
                                                const OAuthCredentials &credentials);

// The token endpoint's form request for `grant` (pairs after grant_type, then
// client_id), with Basic authorisation only when a client secret is stored.
http::Request token_request(const XSettings &settings, std::string_view grant,
                            std::vector<std::pair<std::string, std::string>> fields,
                            const OAuthCredentials &credentials);

// Reads a 2xx token answer. The failure text is fixed: nothing of the answer,
// which may hold tokens, reaches it.
Result<TokenResponse> read_token_response(const http::Response &response);

// now + seconds, held at the ends of the signed 64-bit range.
std::int64_t saturating_expiry(std::int64_t now, std::int64_t seconds);

}  // namespace pixorra::x_api::oauth

namespace pixorra::json {

template <>
struct RecordTraits<x_api::oauth::TokenResponse> {
  using T = x_api::oauth::TokenResponse;
  static constexpr std::string_view name = "TokenResponse";
  static constexpr auto fields =
      std::make_tuple(field("access_token", &T::access_token), field("refresh_token", &T::refresh_token),
                      field("expires_in", &T::expires_in), field("token_type", &T::token_type));
};

}  // namespace pixorra::json
