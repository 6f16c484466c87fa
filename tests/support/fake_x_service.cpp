/*
 * Plays X's endpoints for tests: the authorisation page, the token endpoint, users/me, media
 * upload and tweets, all served from one State behind a mutex. A code given out by the
 * authorisation page is exchanged once at the token endpoint for an access token, and the other
 * endpoints look for that token in the set of issued ones. A chunked upload goes INIT, then APPEND
 * by rising segment index, then FINALIZE; a request without a command uploads in one step. The
 * test's setters and getters lock the same mutex as the request handlers, so a test can change or
 * read the state while the service is answering.
 */
#include "support/fake_x_service.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "support/bounded_wait.h"
#include "util/encoding.h"
#include "x_api/pkce.h"

namespace pixorra::testing {

// Decodes leniently: a "%" without two hex digits after it stays as it is, so "100%" comes out
// unchanged and "a%2Bb+c" becomes "a+b c".
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // stoi cannot throw here, since both characters were checked as hex digits; "2B" gives 43,
      // which is "+".
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits before it decodes, so an encoded "%26" or "%3D" stays part of its name or value. Pieces
// without "=" are dropped: "a=1&b&c=" gives a with "1" and c with an empty value.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    auto end = text.find('&');
    auto piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    auto equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    pairs.emplace_back(form_decode(piece.substr(0, equals)), form_decode(piece.substr(equals + 1)));
  }
  return pairs;
}

// Strict decoding: the length must be a multiple of 4, and nothing outside the alphabet is
// skipped, not even line breaks. Empty text gives an empty string, not nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned value = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      // "=" counts as padding only in the last two places of the last group; elsewhere the
      // alphabet lookup below fails on it and the text is refused.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pad;
        // The shift still happens for padding, so that the bytes keep their places in the 24 bits.
        // "QUI=" gives 0x414200 with one pad: "A" and "B" are written and the third byte is left
        // out.
        value <<= 6;
        continue;
      }
      auto at = alphabet.find(c);
      // The test of pad refuses a letter after padding, as in "QQ=A".
      if (at == std::string_view::npos || pad > 0) return std::nullopt;
      value = (value << 6) | static_cast<unsigned>(at);
    }
    out += static_cast<char>((value >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((value >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(value & 0xff);
  }
  return out;
}

namespace {

// The last of several equal keys wins. A missing key gives nullopt, which differs from a key sent
// with an empty value.
std::optional<std::string> value_of(const std::vector<std::pair<std::string, std::string>>& pairs,
                                    std::string_view key) {
  std::optional<std::string> found;
  for (const auto& [k, v] : pairs)
    if (k == key) found = v;
  return found;
}

// Keeps the order in which the object iterates, as media() compares it with the expected order.
std::vector<std::string> keys_of(const json::Json& object) {
  std::vector<std::string> keys;
  if (object.is_object())
    for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

Answer problem(int status, std::string detail) {
  return Answer::json(json::Json{{"title", status == 401 ? "Unauthorized" : "Invalid Request"},
                                 {"detail", std::move(detail)},
                                 {"status", status}},
                      status);
}

}  // namespace

// State shared by the handlers and the test. The endpoint methods and authorised() lock the mutex
// themselves, while issue_tokens() relies on its caller's lock. The mutex is not recursive, so
// authorised() must have returned before a caller takes the lock.
struct FakeXService::State {
  mutable std::mutex mutex;
  std::string client_id = "client-123";
  std::optional<std::string> client_secret;
  bool declined = false;
  std::optional<std::string> redirect_state;
  // Only reported in token answers: nothing here measures time, so an access token goes on working
  // after this many seconds.
  std::optional<std::int64_t> expires_in = 7200;
  bool with_refresh_token = true;
  // Refresh requests wait here while `holding`.
  std::condition_variable refresh_gate;
  bool holding = false;
  // A running total that a release does not reset: after one held refresh, a second round of
  // holding has to wait for a count of 2.
  int held = 0;
  json::Json user = {{"id", "2244994945"},
                     {"name", "Ada Lovelace"},
                     {"username", "ada"},
                     {"profile_image_url", "https://pbs.example/ada.jpg"}};
  std::map<std::string, Answer> media_scripts;
  std::vector<json::Json> status_answers;
  std::size_t next_status = 0;

  // What the authorisation request tied to its code; the token request must match both fields.
  struct Grant {
    std::string challenge;
    std::string redirect_uri;
  };
  std::map<std::string, Grant> codes;
  // Tokens are added but not removed, so a refresh leaves the earlier access tokens valid.
  std::set<std::string> access_tokens;
  std::string refresh_token;  // the one valid refresh token
  // Numbers the token answers of both grants, so the tokens of one answer share a number:
  // "access-2" comes with "refresh-2".
  int issued = 0;
  // Counts successful refreshes; refused ones leave it as it was.
  int refreshes = 0;

  std::vector<Upload> uploads;
  std::vector<std::string> media_commands;
  std::vector<json::Json> posts;

  // Under the lock.
  json::Json issue_tokens() {
    ++issued;
    std::string access = "access-" + std::to_string(issued);
    access_tokens.insert(access);
    json::Json answer = {{"token_type", "bearer"}};
    // With no lifetime set the key is missing from the answer altogether, rather than null.
    if (expires_in) answer["expires_in"] = *expires_in;
    answer["access_token"] = access;
    answer["scope"] = "tweet.read tweet.write users.read media.write offline.access";
    // Without a new token the stored one is left alone. After a refresh it has just been cleared,
    // so no further refresh can succeed until another token is stored.
    if (with_refresh_token) {
      refresh_token = "refresh-" + std::to_string(issued);
      answer["refresh_token"] = refresh_token;
    }
    return answer;
  }

  // Takes the lock for the lookup only. The scheme is matched exactly, with its capital and single
  // space, and the 7 characters of "Bearer " are cut off before the lookup.
  bool authorised(const RecordedRequest& request) const {
    auto header = request.header("Authorization");
    std::lock_guard lock(mutex);
    return header && header->starts_with("Bearer ") && access_tokens.contains(header->substr(7));
  }

  Answer authorize(const RecordedRequest& request) {
    auto mark = request.target.find('?');
    auto query =
        form_pairs(mark == std::string::npos ? std::string_view{} : std::string_view(request.target).substr(mark + 1));
    auto redirect_uri = value_of(query, "redirect_uri");
    auto state = value_of(query, "state");
    auto challenge = value_of(query, "code_challenge");
    std::lock_guard lock(mutex);
    // A missing parameter is nullopt and so unequal to the expected text. These errors answer 400
    // directly instead of redirecting, as the redirect URI itself may be what is missing.
    if (value_of(query, "client_id") != client_id || value_of(query, "response_type") != "code" ||
        value_of(query, "code_challenge_method") != "S256" || !redirect_uri || !state || !challenge)
      return Answer::text("bad authorisation request", 400);
    // form_pairs() has decoded the state, so it must be encoded again; a "+" or "&" in it would
    // otherwise change meaning in the redirect's query.
    std::string back_state = util::percent_encode(redirect_state.value_or(*state));
    std::string location;
    if (declined) {
      // No code is stored on this path. Both redirects append "?", so redirect_uri is expected to
      // have no query of its own.
      location = *redirect_uri + "?error=access_denied&state=" + back_state;
    } else {
      std::string code = "code-" + std::to_string(codes.size() + 1);
      codes[code] = {*challenge, *redirect_uri};
      location = *redirect_uri + "?state=" + back_state + "&code=" + code;
    }
    Answer answer = Answer::text("", 302, "text/html");
    answer.headers.emplace_back("Location", location);
    return answer;
  }

  // Checks the client before it looks at the grant, so a wrong client gets 401 whatever code or
  // token it sends.
  Answer token(const RecordedRequest& request) {
    if (request.header("Content-Type") != "application/x-www-form-urlencoded")
      return problem(400, "form body expected");
    auto form = form_pairs(request.body);
    auto grant = value_of(form, "grant_type");
    // A unique_lock, because a held refresh gives up the mutex while it waits below.
    std::unique_lock lock(mutex);
    // Stays empty for a client without a secret, and the comparison below then demands that no
    // Authorization header was sent at all. With a secret, the header must equal the Basic value
    // exactly.
    std::optional<std::string> expected_auth;
    if (client_secret) expected_auth = "Basic " + util::base64_encode(client_id + ":" + *client_secret);
    if (request.header("Authorization") != expected_auth || value_of(form, "client_id") != client_id)
      return Answer::json({{"error", "unauthorized_client"}}, 401);
    if (grant == "authorization_code") {
      auto code = value_of(form, "code").value_or("");
      auto it = codes.find(code);
      auto verifier = value_of(form, "code_verifier").value_or("");
      // The challenge is computed anew from the verifier that was sent. A failed attempt does not
      // use up the code, since it is erased only after this check.
      if (it == codes.end() || it->second.redirect_uri != value_of(form, "redirect_uri") ||
          x_api::oauth::code_challenge(verifier) != it->second.challenge)
        return Answer::json({{"error", "invalid_grant"}}, 400);
      codes.erase(it);  // a code works once
      return Answer::json(issue_tokens());
    }
    if (grant == "refresh_token") {
      auto sent = value_of(form, "refresh_token");
      if (holding) {
        // Counted and announced under the lock, which wakes wait_for_held_refreshes(). Other held
        // requests wake too, but their condition sends them back to waiting.
        ++held;
        refresh_gate.notify_all();
        // Bounded: a test that never releases fails on its own, not here.
        refresh_gate.wait_for(lock, kWaitLimit, [&] { return !holding; });
      }
      // Checked after the wait, against the state as it is then: of two held requests with the
      // same token, the first to go on replaces it and the second is refused. The test for empty
      // keeps an empty value from matching a cleared token.
      if (!sent || refresh_token.empty() || *sent != refresh_token)
        return Answer::json(
            {{"error", "invalid_request"}, {"error_description", "Value passed for the token was invalid."}}, 400);
      // Must come before issue_tokens(), which may store the successor in the same field.
      refresh_token.clear();  // single-use
      ++refreshes;
      return Answer::json(issue_tokens());
    }
    return Answer::json({{"error", "unsupported_grant_type"}}, 400);
  }

  // Requests pass the token, content type and JSON checks first; only then is the command
  // recorded, a scripted answer looked up and the command served.
  Answer media(const RecordedRequest& request) {
    if (!authorised(request)) return problem(401, "Unauthorized");
    if (request.header("Content-Type") != "application/json") return problem(400, "JSON body expected");
    auto body = json::parse_keep_duplicates(request.body);
    if (!body || !body->is_object()) return problem(400, "body is not a JSON object");
    auto keys = keys_of(*body);
    // Gives nullopt when the keys match exactly, else the 400 answer to return. A missing, extra
    // or misplaced key fails alike, and the detail lists the keys that came.
    auto expect = [&](std::vector<std::string> order) -> std::optional<Answer> {
      if (keys == order) return std::nullopt;
      std::string got;
      for (const auto& k : keys) got += k + ",";
      return problem(400, "keys out of order: " + got);
    };
    std::lock_guard lock(mutex);
    // The pointer goes into the uploads vector, so it holds only under this lock and until the
    // next push_back.
    auto find = [&](const json::Json& id) -> Upload* {
      for (auto& u : uploads)
        if (id.is_string() && u.media_id == id.get<std::string>()) return &u;
      return nullptr;
    };
    // A command that is not a string becomes "", which no branch below serves.
    std::string command = !body->contains("command")       ? "UPLOAD"
                          : (*body)["command"].is_string() ? (*body)["command"].get<std::string>()
                                                           : "";
    // Recorded before scripts and key checks, so commands that go on to be refused are listed as
    // well.
    media_commands.push_back(command);
    // A scripted command changes no upload: after a scripted INIT, a served APPEND finds no media.
    if (auto scripted = media_scripts.find(command); scripted != media_scripts.end()) return scripted->second;
    if (command == "UPLOAD") {
      if (auto bad = expect({"media", "media_type", "media_category"})) return *bad;
      auto bytes = base64_decode((*body)["media"].get<std::string>());
      if (!bytes) return problem(400, "media is not Base64");
      // Uploads are never removed, so the size gives unused ids: "media-1", then "media-2".
      Upload upload{"media-" + std::to_string(uploads.size() + 1),
                    false,
                    std::move(*bytes),
                    (*body)["media_type"],
                    (*body)["media_category"],
                    0,
                    true};
      uploads.push_back(upload);
      return Answer::json({{"data", {{"id", upload.media_id}, {"media_key", "3_" + upload.media_id}}}});
    }
    if (command == "INIT") {
      if (auto bad = expect({"command", "total_bytes", "media_type", "media_category"})) return *bad;
      Upload upload{"media-" + std::to_string(uploads.size() + 1),
                    true,
                    {},
                    (*body)["media_type"],
                    (*body)["media_category"],
                    0,
                    false};
      // Reserves capacity only; the size stays 0 and grows with each APPEND, which lets FINALIZE
      // compare it.
      upload.bytes.reserve((*body)["total_bytes"].get<std::uint64_t>());
      uploads.push_back(upload);
      pending_total[upload.media_id] = (*body)["total_bytes"].get<std::uint64_t>();
      return Answer::json({{"data", {{"id", upload.media_id}, {"expires_after_secs", 86400}}}});
    }
    if (command == "APPEND") {
      if (auto bad = expect({"command", "media_id", "segment_index", "media"})) return *bad;
      auto* upload = find((*body)["media_id"]);
      // The index must equal the number of segments so far: 0 first, then 1. A repeated or skipped
      // segment is refused, and a negative index already fails the unsigned check.
      if (!upload || !(*body)["segment_index"].is_number_unsigned() ||
          (*body)["segment_index"].get<std::uint64_t>() != upload->segments)
        return problem(400, "unknown media or segment out of order");
      auto bytes = base64_decode((*body)["media"].get<std::string>());
      if (!bytes) return problem(400, "media is not Base64");
      upload->bytes += *bytes;
      ++upload->segments;
      return Answer::text("", 204);
    }
    if (command == "FINALIZE") {
      if (auto bad = expect({"command", "media_id"})) return *bad;
      auto* upload = find((*body)["media_id"]);
      // The decoded bytes must add up to the total given at INIT: segments of 6 and 4 bytes finish
      // an upload of 10.
      if (!upload || upload->bytes.size() != pending_total[upload->media_id])
        return problem(400, "size does not match INIT");
      upload->finalized = true;
      json::Json data = {{"id", upload->media_id}, {"media_key", "7_" + upload->media_id}};
      // Only this category reports processing, which tells the client to poll with STATUS; others
      // are complete at once.
      if (upload->media_category == "tweet_video")
        data["processing_info"] = {{"state", "pending"}, {"check_after_secs", 1}};
      return Answer::json({{"data", data}});
    }
    if (command == "STATUS") {
      if (auto bad = expect({"command", "media_id"})) return *bad;
      if (!find((*body)["media_id"])) return problem(400, "unknown media");
      if (status_answers.empty())
        return Answer::json({{"data", {{"processing_info", {{"state", "succeeded"}, {"progress_percent", 100}}}}}});
      // The position moves with each STATUS request, whichever media it names. Two answers play as
      // 0, 1, 1 and so on.
      auto answer = status_answers[std::min(next_status++, status_answers.size() - 1)];
      return Answer::json(answer);
    }
    return problem(400, "unknown command");
  }

  // Takes any JSON object as a post and keeps it whole, without checking its keys.
  Answer tweet(const RecordedRequest& request) {
    if (!authorised(request)) return problem(401, "Unauthorized");
    if (request.header("Content-Type") != "application/json") return problem(400, "JSON body expected");
    auto body = json::parse_keep_duplicates(request.body);
    if (!body || !body->is_object()) return problem(400, "body is not a JSON object");
    std::lock_guard lock(mutex);
    posts.push_back(*body);
    // Counted after the push, so the first id ends in 1.
    std::string id = std::to_string(1800000000000000000ULL + posts.size());
    return Answer::json({{"data", {{"id", id}, {"text", (*body)["text"]}, {"edit_history_tweet_ids", {id}}}}}, 201);
  }

  // Total bytes announced at INIT, by media id; kept here because Upload has no field for them.
  std::map<std::string, std::uint64_t> pending_total;
};

FakeXService::FakeXService() : http_(std::make_unique<FakeHttpService>()), state_(std::make_shared<State>()) {
  // Each handler captures its own shared_ptr. The state_ member is destroyed before http_, and
  // these copies keep the State alive for requests still running then.
  auto state = state_;
  http_->on("GET", "/i/oauth2/authorize", [state](const RecordedRequest& r) { return state->authorize(r); });
  http_->on("POST", "/2/oauth2/token", [state](const RecordedRequest& r) { return state->token(r); });
  http_->on("GET", "/2/users/me", [state](const RecordedRequest& r) {
    // authorised() has released the mutex before the next line locks it; the other way round the
    // thread would block on itself.
    if (!state->authorised(r)) return problem(401, "Unauthorized");
    std::lock_guard lock(state->mutex);
    return Answer::json({{"data", state->user}});
  });
  http_->on("POST", "/2/media/upload", [state](const RecordedRequest& r) { return state->media(r); });
  http_->on("POST", "/2/tweets", [state](const RecordedRequest& r) { return state->tweet(r); });
}

FakeXService::~FakeXService() {
  // Held requests would hold up the server's shutdown.
  release_refreshes();
}

FakeHttpService& FakeXService::http() {
  return *http_;
}
std::string FakeXService::origin() const {
  return http_->origin();
}
std::string FakeXService::authorize_url() const {
  return http_->origin() + "/i/oauth2/authorize";
}

// Without a secret, token requests must come without an Authorization header. Codes and tokens
// already given out stay valid.
void FakeXService::set_client(std::string client_id, std::optional<std::string> client_secret) {
  std::lock_guard lock(state_->mutex);
  state_->client_id = std::move(client_id);
  state_->client_secret = std::move(client_secret);
}
void FakeXService::set_declined(bool declined) {
  std::lock_guard lock(state_->mutex);
  state_->declined = declined;
}
void FakeXService::set_redirect_state(std::optional<std::string> state) {
  std::lock_guard lock(state_->mutex);
  state_->redirect_state = std::move(state);
}
void FakeXService::set_token_lifetime(std::optional<std::int64_t> expires_in, bool with_refresh_token) {
  std::lock_guard lock(state_->mutex);
  state_->expires_in = expires_in;
  state_->with_refresh_token = with_refresh_token;
}
void FakeXService::hold_refreshes() {
  std::lock_guard lock(state_->mutex);
  state_->holding = true;
}
int FakeXService::held_refreshes() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}
// The condition is tested before waiting, so requests that were held before this call count too.
bool FakeXService::wait_for_held_refreshes(int count, std::chrono::milliseconds limit) {
  WaitingFor waiting(std::to_string(count) + " token refreshes to be held");
  std::unique_lock lock(state_->mutex);
  return state_->refresh_gate.wait_for(lock, limit, [&] { return state_->held >= count; });
}
void FakeXService::release_refreshes() {
  std::lock_guard lock(state_->mutex);
  state_->holding = false;
  state_->refresh_gate.notify_all();
}
// The access token joins those already accepted, but the refresh token replaces the single valid
// one, so an earlier one stops working.
void FakeXService::accept_tokens(std::string access_token, std::string refresh_token) {
  std::lock_guard lock(state_->mutex);
  state_->access_tokens.insert(std::move(access_token));
  state_->refresh_token = std::move(refresh_token);
}
void FakeXService::set_user(json::Json data) {
  std::lock_guard lock(state_->mutex);
  state_->user = std::move(data);
}
// Starts again at the first answer, even when polls have already moved through an earlier list.
void FakeXService::set_status_answers(std::vector<json::Json> answers) {
  std::lock_guard lock(state_->mutex);
  state_->status_answers = std::move(answers);
  state_->next_status = 0;
}
void FakeXService::script_media(std::string command, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->media_scripts[std::move(command)] = std::move(answer);
}
int FakeXService::refresh_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->refreshes;
}
std::string FakeXService::current_refresh_token() const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_token;
}
// Like the getters below, returns a copy made under the lock, so a test can look at it while
// requests go on.
std::vector<FakeXService::Upload> FakeXService::uploads() const {
  std::lock_guard lock(state_->mutex);
  return state_->uploads;
}
std::vector<std::string> FakeXService::media_commands() const {
  std::lock_guard lock(state_->mutex);
  return state_->media_commands;
}
std::vector<json::Json> FakeXService::posts() const {
  std::lock_guard lock(state_->mutex);
  return state_->posts;
}

}  // namespace pixorra::testing
