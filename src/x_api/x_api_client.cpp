#include "x_api/x_api_client.h"

#include "http/response.h"
#include "storage/secrets.h"
#include "util/time.h"
#include "x_api/oauth.h"

namespace pixorra::x_api {

namespace secrets = storage::secrets;

namespace {

constexpr std::int64_t kRefreshMargin = 60;

AppError not_connected() {
  return AppError::not_authenticated("X account not connected");
}

// Due when the token expires within the margin; written so that no value of
// expiresAt can overflow.
bool is_due(const secrets::XTokens &tokens) {
  return tokens.expires_at && *tokens.expires_at <= util::unix_seconds_now() + kRefreshMargin;
}

}  // namespace

XApiClient::XApiClient(XSettings settings) : settings_(std::move(settings)) {}

Result<std::string> XApiClient::get_valid_token() const {
  auto tokens = TRY(secrets::load_x_tokens());
  if (!tokens) return fail(not_connected());
  if (!is_due(*tokens) || !tokens->refresh_token) return std::move(tokens->access_token);

  // Load, refresh and store under one lock; whoever waited here finds the
  // tokens the first caller stored and needs no refresh of its own.
  std::lock_guard lock(refresh_mutex_);
  tokens = TRY(secrets::load_x_tokens());
  if (!tokens) return fail(not_connected());
  if (!is_due(*tokens) || !tokens->refresh_token) return std::move(tokens->access_token);
  return refresh_access_token(*tokens->refresh_token);
}

Result<std::string> XApiClient::refresh_access_token(const std::string &refresh_token) const {
  auto credentials = TRY(oauth::load_oauth_credentials());
  auto request = oauth::token_request(settings_, "refresh_token", {{"refresh_token", refresh_token}}, credentials);
  auto response = TRY(client_.send(request));
  if (!response.success()) return fail(http::refused("Token refresh failed: ", response));
  auto answer = TRY(oauth::read_token_response(response));

  // Store only onto the record whose refresh token was sent, with the record
  // locked from that read to the save: a disconnect or a new connect is never
  // undone or mixed in, also not one that comes in between.
  TRY(secrets::update_x_tokens([&](std::optional<secrets::XTokens> stored) -> std::optional<secrets::XTokens> {
    if (!stored || stored->refresh_token != refresh_token) return std::nullopt;
    stored->access_token = answer.access_token;
    if (answer.refresh_token) stored->refresh_token = answer.refresh_token;
    if (answer.expires_in) stored->expires_at = oauth::saturating_expiry(util::unix_seconds_now(), *answer.expires_in);
    return stored;
  }));
  return std::move(answer.access_token);
}

Result<XUserInfo> XApiClient::get_current_user() const {
  auto token = TRY(get_valid_token());
  auto response =
      TRY(client_.send(http::Request::get(settings_.api_origin + "/2/users/me?user.fields=profile_image_url")
                           .bearer_auth(token)
                           .time_limits(settings_.api_calls)));
  if (!response.success()) return fail(http::refused("Failed to get user: ", response));
  auto user = TRY(http::read_json<UserResponse>(response));
  return XUserInfo{std::move(user.data.username), std::move(user.data.name), std::move(user.data.id),
                   std::move(user.data.profile_image_url)};
}

Result<PostResult> XApiClient::post_tweet(const std::string &text, const std::optional<std::string> &media_path) const {
  auto token = TRY(get_valid_token());
  json::Json body = json::Json::object();
  body["text"] = text;
  if (media_path) {
    auto media_id = TRY(upload_media(token, *media_path));
    body["media"] = json::Json{{"media_ids", json::Json::array({media_id})}};
  }
  auto response = TRY(client_.send(http::Request::post(settings_.api_origin + "/2/tweets")
                                       .bearer_auth(token)
                                       .json_body(body)
                                       .time_limits(settings_.api_calls)));
  if (!response.success()) return fail(http::refused("Tweet post failed: ", response));
  auto tweet = TRY(http::read_json<TweetResponse>(response));

  // The post is out; a failure to read the tokens now still fails the call.
  auto tokens = TRY(secrets::load_x_tokens());
  std::string url = tokens && tokens->username
                        ? settings_.post_origin + "/" + *tokens->username + "/status/" + tweet.data.id
                        : settings_.post_origin + "/i/status/" + tweet.data.id;
  return PostResult{std::move(tweet.data.id), std::move(url)};
}

}  // namespace pixorra::x_api
