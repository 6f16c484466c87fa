#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "http/client.h"
#include "storage/file_io.h"
#include "x_api/records.h"
#include "x_api/settings.h"

namespace pixorra::x_api {

// The X API client the commands share: one HTTP client (its connections are
// reused by every request) and no tokens or credentials of its own; both are
// read from the secrets store at each use.
class XApiClient {
 public:
  explicit XApiClient(XSettings settings = {});

  const XSettings &settings() const { return settings_; }

  // The access token to send now: the stored one, refreshed first when it
  // expires within 60 seconds and a refresh token is stored.
  Result<std::string> get_valid_token() const;

  Result<XUserInfo> get_current_user() const;

  // Uploads the file (one request up to 5 MiB, else chunked) and, for a video,
  // waits until X has processed it. Answers the media id.
  Result<std::string> upload_media(std::string_view token, const std::string &path) const;
  Result<std::string> upload_oneshot(std::string_view token, std::string_view bytes, std::string_view media_type,
                                     std::string_view category) const;
  // Reads and sends the file one chunk at a time (never whole in memory).
  Result<std::string> upload_chunked(std::string_view token, const storage::RegularFile &file,
                                     std::string_view media_type, std::string_view category) const;
  Result<void> wait_for_media_processing(std::string_view token, std::string_view media_id) const;

  // Posts the text with at most one media file; answers the post's id and
  // address.
  Result<PostResult> post_tweet(const std::string &text, const std::optional<std::string> &media_path) const;

 private:
  Result<std::string> refresh_access_token(const std::string &refresh_token) const;
  Result<http::Response> send_media_request(std::string_view token, std::string body) const;

  XSettings settings_;
  http::Client client_;
  // X refresh tokens are single-use: one refresh at a time, so concurrent
  // callers do not spend the same refresh token twice.
  mutable std::mutex refresh_mutex_;
};

}  // namespace pixorra::x_api
