#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/fake_http_service.h"

namespace pixorra::testing {

// A stand-in for X on 127.0.0.1 that checks what X checks and plays the user:
// - the authorisation page approves (or declines) and redirects to the
//   redirect_uri it was given, as the browser would follow;
// - the token endpoint checks the client, the code, the redirect URI and the
//   PKCE verifier against the challenge; refresh tokens are single-use;
// - users/me, media upload (one request or chunked, reassembled) and tweets
//   accept only access tokens it issued, and bodies with their keys in order.
// Any endpoint can still be scripted through http().on(...), which replaces it.
class FakeXService {
 public:
  FakeXService();
  ~FakeXService();

  FakeHttpService& http();
  std::string origin() const;
  std::string authorize_url() const;

  // The X application the endpoints expect.
  void set_client(std::string client_id, std::optional<std::string> client_secret);
  // The authorisation page declines (redirects with error=access_denied).
  void set_declined(bool declined);
  // The authorisation page redirects with this state instead of the one it got.
  void set_redirect_state(std::optional<std::string> state);
  // "expires_in" of the token answers (none: left out); whether they carry a refresh token.
  void set_token_lifetime(std::optional<std::int64_t> expires_in, bool with_refresh_token = true);
  // From now on a refresh request is held once it has arrived, unanswered,
  // until release_refreshes() (or the end of the service): a test starts what
  // must happen while a refresh is under way, certain that it is.
  void hold_refreshes();
  // Refresh requests that arrived while held.
  int held_refreshes() const;
  // Waits until `count` refresh requests are held; false when `limit` passes first.
  bool wait_for_held_refreshes(int count, std::chrono::milliseconds limit);
  // Answers the held requests and holds no more.
  void release_refreshes();
  // Tokens the service accepts as if it had issued them (for tokens a test stores itself).
  void accept_tokens(std::string access_token, std::string refresh_token);
  // The "data" object of users/me.
  void set_user(json::Json data);
  // The answers to STATUS requests in order (the last one repeats); default "succeeded".
  void set_status_answers(std::vector<json::Json> answers);

  // Answers every media request of this command ("UPLOAD", "INIT", "APPEND",
  // "FINALIZE", "STATUS") with `answer` instead of serving it.
  void script_media(std::string command, Answer answer);

  int refresh_count() const;
  std::string current_refresh_token() const;

  struct Upload {
    std::string media_id;
    bool chunked = false;
    std::string bytes;
    std::string media_type;
    std::string media_category;
    std::uint64_t segments = 0;
    bool finalized = false;
  };
  std::vector<Upload> uploads() const;
  // The commands of the media requests in order: "UPLOAD" for the one-request
  // form, then "INIT", "APPEND", "FINALIZE", "STATUS" as sent.
  std::vector<std::string> media_commands() const;
  // The JSON bodies of the posts, in order.
  std::vector<json::Json> posts() const;

 private:
  struct State;
  std::unique_ptr<FakeHttpService> http_;
  std::shared_ptr<State> state_;
};

// Percent-decoding of one form or query value ("+" as space).
std::string form_decode(std::string_view text);
// The decoded pairs of a form body or query.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace pixorra::testing
