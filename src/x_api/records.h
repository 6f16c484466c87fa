/*
 * Plain data holders for JSON, each paired further down with a table that ties JSON keys to
 * members. On the way in, the client reads a body into UserResponse or TweetResponse, whose
 * payload sits under "data". It then moves the parts into XUserInfo or PostResult, whose keys are
 * camelCase. Renaming a member leaves the JSON alone; changing a key string changes it.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

// The records X answers and the two answers the commands give the page.
namespace pixorra::x_api {

// "/2/users/me?user.fields=profile_image_url"
struct UserData {
  std::string id;
  std::string name;
  std::string username;
  std::optional<std::string> profile_image_url;
};
struct UserResponse {
  UserData data;
};

// The answer of "get_x_user".
struct XUserInfo {
  // get_current_user fills this by position. The first three members are all strings, so
  // reordering them would still compile but swap their values.
  std::string username;
  std::string name;
  std::string id;
  std::optional<std::string> profile_image_url;
};

// Media upload answers; only data.id is used.
struct MediaError {
  std::optional<std::string> message;
};
struct ProcessingInfo {
  std::optional<std::string> state;
  std::optional<std::uint64_t> check_after_secs;
  std::optional<MediaError> error;
};
struct MediaUploadData {
  std::optional<std::string> id;
  std::optional<std::string> media_key;
  std::optional<ProcessingInfo> processing_info;
};
struct MediaUploadResponse {
  std::optional<MediaUploadData> data;
};
struct StatusData {
  std::optional<ProcessingInfo> processing_info;
};
struct StatusResponse {
  std::optional<StatusData> data;
};

// "/2/tweets"
struct TweetData {
  std::string id;
};
struct TweetResponse {
  TweetData data;
};

// The answer of "post_to_x".
struct PostResult {
  std::string tweet_id;
  std::string tweet_url;
};

}  // namespace pixorra::x_api

namespace pixorra::json {

// The field arguments expand inside the specialisation, which is why they can say T for the
// record's type. #Type gives the bare name, such as "UserData", without its namespace.
#define PIXORRA_X_RECORD(Type, ...)                              \
  template <>                                                    \
  struct RecordTraits<x_api::Type> {                             \
    using T = x_api::Type;                                       \
    static constexpr std::string_view name = #Type;              \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }

PIXORRA_X_RECORD(UserData, field("id", &T::id), field("name", &T::name), field("username", &T::username),
                 field("profile_image_url", &T::profile_image_url));
PIXORRA_X_RECORD(UserResponse, field("data", &T::data));
// The key differs from UserData's "profile_image_url" although the member name is the same.
PIXORRA_X_RECORD(XUserInfo, field("username", &T::username), field("name", &T::name), field("id", &T::id),
                 field("profileImageUrl", &T::profile_image_url));
PIXORRA_X_RECORD(MediaError, field("message", &T::message));
PIXORRA_X_RECORD(ProcessingInfo, field("state", &T::state), field("check_after_secs", &T::check_after_secs),
                 field("error", &T::error));
PIXORRA_X_RECORD(MediaUploadData, field("id", &T::id), field("media_key", &T::media_key),
                 field("processing_info", &T::processing_info));
PIXORRA_X_RECORD(MediaUploadResponse, field("data", &T::data));
PIXORRA_X_RECORD(StatusData, field("processing_info", &T::processing_info));
PIXORRA_X_RECORD(StatusResponse, field("data", &T::data));
PIXORRA_X_RECORD(TweetData, field("id", &T::id));
PIXORRA_X_RECORD(TweetResponse, field("data", &T::data));
PIXORRA_X_RECORD(PostResult, field("tweetId", &T::tweet_id), field("tweetUrl", &T::tweet_url));

#undef PIXORRA_X_RECORD

}  // namespace pixorra::json
