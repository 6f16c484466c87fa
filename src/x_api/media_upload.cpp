// Media upload of XApiClient: one request up to 5 MiB, else INIT / APPEND /
// FINALIZE in 1 MiB chunks, then the STATUS wait for videos.
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "http/response.h"
#include "storage/file_io.h"
#include "storage/media.h"
#include "util/encoding.h"
#include "x_api/x_api_client.h"

namespace pixorra::x_api {

namespace {

constexpr std::size_t kOneRequestLimit = 5 * 1024 * 1024;
constexpr std::size_t kChunkSize = 1024 * 1024;
constexpr int kStatusRequests = 60;
constexpr std::uint64_t kPauseBeforeStatus = 2;
constexpr std::uint64_t kDefaultCheckAfter = 2;

// A JSON string literal; the values put in bodies here are ids and MIME types.
std::string json_string(std::string_view text) {
  return json::dump_compact(json::Json(text));
}

// Base64 is written straight into the body so a chunk's text exists only once.
std::string body_with_media(std::string head, std::string_view bytes) {
  head.reserve(head.size() + (bytes.size() + 2) / 3 * 4 + 2);
  util::base64_append(head, bytes);
  head += "\"}";
  return head;
}

// `length` bytes at `offset`: a file that shrank since it was opened is an
// error, not a short upload.
Result<std::string> read_chunk(const storage::RegularFile &file, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  TRY(storage::read_exactly_at(file.fd.get(), offset, bytes));
  return bytes;
}

Result<std::string> media_id_from(const http::Response &response, std::string_view missing) {
  auto answer = TRY(http::read_json<MediaUploadResponse>(response));
  if (!answer.data || !answer.data->id) return fail(AppError::api(std::string(missing)));
  return std::move(*answer.data->id);
}

}  // namespace

Result<http::Response> XApiClient::send_media_request(std::string_view token, std::string body) const {
  return client_.send(http::Request::post(settings_.api_origin + "/2/media/upload")
                          .bearer_auth(token)
                          .body(std::move(body), "application/json")
                          .time_limits(settings_.media_calls));
}

Result<std::string> XApiClient::upload_media(std::string_view token, const std::string &path) const {
  auto file = TRY(storage::open_regular_file(path));
  auto media_type = storage::mime_type_for_path(path);
  bool video = media_type.starts_with("video/");
  std::string_view category = video ? "tweet_video" : "tweet_image";
  std::string media_id;
  if (file.size > kOneRequestLimit) {
    media_id = TRY(upload_chunked(token, file, media_type, category));
  } else {
    auto bytes = TRY(read_chunk(file, 0, static_cast<std::size_t>(file.size)));
    media_id = TRY(upload_oneshot(token, bytes, media_type, category));
  }
  if (video) TRY(wait_for_media_processing(token, media_id));
  return media_id;
}

Result<std::string> XApiClient::upload_oneshot(std::string_view token, std::string_view bytes,
                                               std::string_view media_type, std::string_view category) const {
  std::string body = "{\"media\":\"" + util::base64_encode(bytes) + "\",\"media_type\":" + json_string(media_type) +
                     ",\"media_category\":" + json_string(category) + "}";
  auto response = TRY(send_media_request(token, std::move(body)));
  if (!response.success()) return fail(http::refused("Media upload failed: ", response));
  return media_id_from(response, "No media ID returned");
}

Result<std::string> XApiClient::upload_chunked(std::string_view token, const storage::RegularFile &file,
                                               std::string_view media_type, std::string_view category) const {
  auto init = fmt::format(R"({{"command":"INIT","total_bytes":{},"media_type":{},"media_category":{}}})", file.size,
                          json_string(media_type), json_string(category));
  auto init_answer = TRY(send_media_request(token, std::move(init)));
  if (!init_answer.success()) return fail(http::refused("Media INIT failed: ", init_answer));
  auto media_id = TRY(media_id_from(init_answer, "No media ID from INIT"));

  for (std::uint64_t offset = 0, index = 0; offset < file.size; offset += kChunkSize, ++index) {
    auto chunk = TRY(
        read_chunk(file, offset, static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, file.size - offset))));
    auto head =
        fmt::format(R"({{"command":"APPEND","media_id":{},"segment_index":{},"media":")", json_string(media_id), index);
    auto answer = TRY(send_media_request(token, body_with_media(std::move(head), chunk)));
    if (!answer.success()) return fail(http::refused("Media APPEND failed: ", answer));
  }

  auto finalize = fmt::format(R"({{"command":"FINALIZE","media_id":{}}})", json_string(media_id));
  auto final_answer = TRY(send_media_request(token, std::move(finalize)));
  if (!final_answer.success()) return fail(http::refused("Media FINALIZE failed: ", final_answer));
  TRY(http::read_json<MediaUploadResponse>(final_answer));
  return media_id;
}

Result<void> XApiClient::wait_for_media_processing(std::string_view token, std::string_view media_id) const {
  auto sleep_seconds = [&](std::uint64_t seconds) { std::this_thread::sleep_for(settings_.second * seconds); };
  auto status_body = fmt::format(R"({{"command":"STATUS","media_id":{}}})", json_string(media_id));
  for (int attempt = 0; attempt < kStatusRequests; ++attempt) {
    if (attempt > 0) sleep_seconds(kPauseBeforeStatus);
    auto response = TRY(send_media_request(token, status_body));
    if (!response.success()) return fail(http::refused("Media STATUS failed: ", response));
    auto status = TRY(http::read_json<StatusResponse>(response));
    if (!status.data || !status.data->processing_info || !status.data->processing_info->state) return {};
    const auto &info = *status.data->processing_info;
    const auto &state = *info.state;
    if (state == "succeeded") return {};
    if (state == "failed") {
      if (info.error && info.error->message) return fail(AppError::api(*info.error->message));
      return fail(AppError::api("Video processing failed on X"));
    }
    if (state != "pending" && state != "in_progress")
      return fail(AppError::api("Unexpected media processing state: " + state));
    // X names the pause; one answer must not hold the post for ever.
    auto pause = info.check_after_secs ? std::max<std::uint64_t>(*info.check_after_secs, 1) : kDefaultCheckAfter;
    sleep_seconds(std::min(pause, settings_.max_check_after_secs));
  }
  return fail(AppError::api("Video processing timed out on X \u2014 try a shorter clip"));
}

}  // namespace pixorra::x_api
