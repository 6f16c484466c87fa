#include "x_api/oauth.h"

#include <limits>
#include <memory>
#include <thread>

#include "http/client.h"
#include "util/encoding.h"
#include "util/random.h"
#include "util/time.h"
#include "x_api/callback_listener.h"
#include "x_api/pkce.h"

namespace pixorra::x_api::oauth {

namespace secrets = storage::secrets;

namespace {

// Records of the profile lookup right after the exchange.
struct UserData {
  std::string id;
  std::string username;
};
struct UserResp {
  UserData data;
};

}  // namespace
}  // namespace pixorra::x_api::oauth

namespace pixorra::json {
template <>
struct RecordTraits<x_api::oauth::UserData> {
  using T = x_api::oauth::UserData;
  static constexpr std::string_view name = "UserData";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("username", &T::username));
};
template <>
struct RecordTraits<x_api::oauth::UserResp> {
  using T = x_api::oauth::UserResp;
  static constexpr std::string_view name = "UserResp";
  static constexpr auto fields = std::make_tuple(field("data", &T::data));
};
}  // namespace pixorra::json

namespace pixorra::x_api::oauth {

Result<OAuthCredentials> load_oauth_credentials() {
  auto client_id = TRY(secrets::get_secret(secrets::kXClientId));
  if (!client_id) return fail(AppError::not_configured("X Client ID not set"));
  auto client_secret = TRY(secrets::get_secret(secrets::kXClientSecret));
  return OAuthCredentials{std::move(*client_id), std::move(client_secret)};
}

std::string authorization_url(std::string_view page, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view state, std::string_view challenge) {
  using util::percent_encode;
  return std::string(page) + "?response_type=code&client_id=" + percent_encode(client_id) +
         "&redirect_uri=" + percent_encode(redirect_uri) + "&scope=" + percent_encode(kScope) +
         "&state=" + percent_encode(state) + "&code_challenge=" + percent_encode(challenge) +
         "&code_challenge_method=S256";
}

http::Request token_request(const XSettings &settings, std::string_view grant,
                            std::vector<std::pair<std::string, std::string>> fields,
                            const OAuthCredentials &credentials) {
  fields.insert(fields.begin(), {"grant_type", std::string(grant)});
  fields.emplace_back("client_id", credentials.client_id);
  auto request = http::Request::post(settings.api_origin + "/2/oauth2/token");
  request.form_body(fields).time_limits(settings.token_calls);
  if (credentials.client_secret) request.basic_auth(credentials.client_id, *credentials.client_secret);
  return request;
}

Result<TokenResponse> read_token_response(const http::Response &response) {
  auto parsed = json::parse_keep_duplicates(response.body);
  std::optional<TokenResponse> tokens;
  if (parsed) {
    if (auto value = json::read_value<TokenResponse>(*parsed); value && parsed->is_object()) tokens = std::move(*value);
  }
  if (!tokens) return fail(http::decode_error("the token answer is not a readable token response"));
  return std::move(*tokens);
}

std::int64_t saturating_expiry(std::int64_t now, std::int64_t seconds) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if (seconds > 0 && now > max - seconds) return max;
  if (seconds < 0 && now < min - seconds) return min;
  return now + seconds;
}

Result<secrets::XTokens> exchange_code(const XSettings &settings, std::string_view code, std::string_view verifier,
                                       std::string_view redirect_uri, const OAuthCredentials &credentials) {
  http::Client client;
  auto request = token_request(settings, "authorization_code",
                               {{"code", std::string(code)},
                                {"redirect_uri", std::string(redirect_uri)},
                                {"code_verifier", std::string(verifier)}},
                               credentials);
  auto response = TRY(client.send(request));
  if (!response.success()) return fail(http::refused("Token exchange failed: ", response));
  auto answer = TRY(read_token_response(response));

  secrets::XTokens tokens;
  tokens.access_token = std::move(answer.access_token);
  tokens.refresh_token = std::move(answer.refresh_token);
  if (answer.expires_in) tokens.expires_at = saturating_expiry(util::unix_seconds_now(), *answer.expires_in);

  // A profile that cannot be had leaves the account connected without a name;
  // only a request that could not be sent fails the connect.
  auto profile = TRY(client.send(http::Request::get(settings.api_origin + "/2/users/me")
                                     .bearer_auth(tokens.access_token)
                                     .time_limits(settings.token_calls)));
  if (profile.success()) {
    if (auto user = http::read_json<UserResp>(profile)) {
      tokens.username = std::move(user->data.username);
      tokens.user_id = std::move(user->data.id);
    }
  }
  TRY(secrets::save_x_tokens(tokens));
  return tokens;
}

Result<AuthStatus> start_oauth_flow(const XSettings &settings, const util::Opener &opener) {
  auto credentials = TRY(load_oauth_credentials());
  auto pkce = TRY(generate_pkce());
  auto state = TRY(util::new_uuid_v4());

  auto code_slot = std::make_shared<Slot>();
  auto state_slot = std::make_shared<Slot>();
  auto listener = TRY(CallbackListener::start(code_slot, state_slot, {.port = settings.callback_port}));
  std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener.port()) + "/callback";

  auto url = authorization_url(settings.authorize_url, credentials.client_id, redirect_uri, state, pkce.challenge);
  auto browser = opener.open(url);
  if (!browser) {
    listener.stop();
    return fail(AppError::other("Failed to open browser: " + browser.error().message()));
  }

  for (int look = 0; look < settings.connect_looks; ++look) {
    std::this_thread::sleep_for(settings.second);
    if (code_slot->load()) break;
    if (auto failure = browser->failure()) {
      listener.stop();
      return fail(AppError::other("Failed to open browser: " + *failure));
    }
  }
  // Stopped before the state is read, so a code we saw is never compared with
  // a state the listener has yet to store.
  listener.stop();

  auto code = code_slot->load();
  if (!code) return fail(AppError::api("OAuth cancelled or timed out"));
  auto returned_state = state_slot->load();
  if (!returned_state || *returned_state != state) return fail(AppError::api("OAuth state mismatch"));

  auto tokens = TRY(exchange_code(settings, *code, pkce.verifier, redirect_uri, credentials));
  return AuthStatus{true, std::move(tokens.username), std::move(tokens.user_id)};
}

}  // namespace pixorra::x_api::oauth
