#include "grok/grok_client.h"

#include <charconv>

#include "grok/chat_records.h"
#include "grok/media_download.h"
#include "http/response.h"
#include "storage/file_io.h"
#include "storage/media.h"
#include "storage/unique_fd.h"
#include "util/memory.h"
#include "util/random.h"
#include "util/text.h"

namespace pixorra::grok {
namespace {

constexpr std::string_view kImproveInstruction =
    "You improve image generation prompts for meme and viral social content. Return only the improved prompt, no "
    "explanation.";
constexpr std::string_view kCaptionInstruction =
    "You are a viral X (Twitter) caption writer. Generate engaging captions with emojis, relevant hashtags, and "
    "optional CTAs. Keep under 280 characters unless asked for a thread.";
constexpr std::string_view kThreadInstruction =
    "You are a viral X (Twitter) thread writer. Generate a compelling thread (3-6 tweets) with hooks, emojis, "
    "hashtags, and CTAs. Number each tweet. Keep each under 280 chars.";

// Past this much image data an answer's work gives its freed memory back.
constexpr std::uint64_t kLargeAnswerBytes = 4 << 20;

// The double whose shortest form equals the float's: 0.7f is written as 0.7.
double as_written(float value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double out = 0;
  std::from_chars(text, end, out);
  return out;
}

}  // namespace

GrokClient::GrokClient(std::string xai_origin, XaiLimits limits)
    : origin_(std::move(xai_origin)), base_(origin_ + "/v1"), limits_(limits) {}

Result<std::string> GrokClient::chat(std::string_view key, std::string_view instruction, std::string user_text,
                                     float temperature, std::string_view failure_prefix,
                                     std::string_view empty_text) const {
  ChatRequest request{std::string(kChatModel),
                      {{"system", std::string(instruction)}, {"user", std::move(user_text)}},
                      as_written(temperature)};
  auto response = TRY(client_.send(http::Request::post(base_ + "/chat/completions")
                                       .bearer_auth(key)
                                       .json_body(json::write_value(request))
                                       .time_limits(limits_.chat)
                                       .max_answer_bytes(limits_.max_chat_answer_bytes)));
  if (!response.success()) return fail(http::refused(failure_prefix, response));
  auto answer = TRY(http::read_json<ChatResponse>(response));
  if (answer.choices.empty()) return fail(AppError::api(std::string(empty_text)));
  return std::move(answer.choices.front().message.content);
}

Result<std::string> GrokClient::improve_prompt(std::string_view key, std::string_view prompt) const {
  return chat(key, kImproveInstruction, std::string(prompt), 0.7f,
              "Prompt improvement failed: ", "No improved prompt returned");
}

Result<std::string> GrokClient::generate_caption(std::string_view key, std::string_view prompt,
                                                 const std::optional<std::string>& voice, bool thread_mode) const {
  std::string user_text = "Create a caption for this content:\n" + std::string(prompt);
  if (voice) user_text += "\n\nMatch this voice/style:\n" + *voice;
  return chat(key, thread_mode ? kThreadInstruction : kCaptionInstruction, std::move(user_text), 0.8f,
              "Caption generation failed: ", "No caption returned");
}

Result<std::vector<GeneratedMedia>> GrokClient::generate_images(std::string_view key, const GenerateOptions& options,
                                                                const std::filesystem::path& media_dir,
                                                                const MakeThumbnail& thumbnail) const {
  std::string_view model = options.quality_mode == "fast" ? kFastImageModel : kQualityImageModel;
  if (options.reference_image_path) {
    const std::string& prompt = options.edit_prompt ? *options.edit_prompt : options.prompt;
    return edit_image(key, model, *options.reference_image_path, prompt, options.aspect_ratio, media_dir, thumbnail);
  }
  std::uint32_t n = std::clamp<std::uint32_t>(options.count, 1, 8);
  GenerateRequest request{std::string(model), options.prompt, n, "b64_json", options.aspect_ratio, options.resolution};
  json::Json body = json::write_value(request);
  if (!request.resolution) body.erase("resolution");
  return post_images(key, "/images/generations", body, "Image generation failed: ", options.prompt, media_dir,
                     thumbnail);
}

Result<std::vector<GeneratedMedia>> GrokClient::edit_image(std::string_view key, std::string_view model,
                                                           const std::filesystem::path& reference_path,
                                                           std::string_view prompt,
                                                           std::optional<std::string> aspect_ratio,
                                                           const std::filesystem::path& media_dir,
                                                           const MakeThumbnail& thumbnail) const {
  EditRequest request{std::string(model), std::string(prompt),
                      EditImageRef{TRY(storage::file_as_data_url(reference_path)), "image_url"}, "b64_json",
                      std::move(aspect_ratio)};
  json::Json body = json::write_value(request);
  if (!request.aspect_ratio) body.erase("aspect_ratio");
  return post_images(key, "/images/edits", body, "Image edit failed: ", prompt, media_dir, thumbnail);
}

Result<std::vector<GeneratedMedia>> GrokClient::post_images(std::string_view key, std::string_view path,
                                                            const json::Json& body, std::string_view failure_prefix,
                                                            std::string_view prompt,
                                                            const std::filesystem::path& media_dir,
                                                            const MakeThumbnail& thumbnail) const {
  // Up to eight large images in Base64: the answer is read as it arrives and
  // its images are decoded into a file without a name beside the media, from
  // which they are stored. Nothing of it waits in memory.
  auto spool = TRY(storage::open_unnamed_file(media_dir));
  ImageAnswerReader reader(spool.get(), limits_.max_answer_image_bytes);
  auto response = client_.send(http::Request::post(base_ + std::string(path))
                                   .bearer_auth(key)
                                   .json_body(body)
                                   .time_limits(limits_.images)
                                   .max_answer_bytes(limits_.max_images_answer_bytes),
                               [&reader](std::string_view piece) { return reader.feed(piece); });
  if (reader.failure()) return fail(*reader.failure());
  if (!response) return fail(response.error());
  if (!response->success()) return fail(http::refused(failure_prefix, *response));
  auto images = TRY(reader.finish());
  auto stored = store_images(images, spool.get(), prompt, media_dir, thumbnail);
  // Decoding and scaling large images for their thumbnails leaves much freed memory behind.
  std::uint64_t bytes = 0;
  for (const auto& image : images) bytes += image.bytes ? image.bytes->size : 0;
  if (bytes >= kLargeAnswerBytes) util::release_free_memory();
  return stored;
}

namespace {

// Moves an image's decoded bytes out of the spool into `target`, whole or not at all.
Result<void> store_spooled(int spool, const AnsweredImage::Bytes& bytes, const std::filesystem::path& target) {
  auto file = TRY(create_media_file(target));
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size, 256 * 1024)), '\0');
  for (std::uint64_t done = 0; done < bytes.size;) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes.size - done));
    TRY(storage::read_exactly_at(spool, bytes.offset + done, std::span(buffer.data(), length)));
    TRY(storage::write_all(file.fd(), std::string_view(buffer.data(), length)));
    done += length;
  }
  return file.commit();
}

}  // namespace

Result<std::vector<GeneratedMedia>> GrokClient::store_images(const std::vector<AnsweredImage>& images, int spool,
                                                             std::string_view prompt,
                                                             const std::filesystem::path& media_dir,
                                                             const MakeThumbnail& thumbnail) const {
  const http::DownloadOptions download{limits_.image_download, limits_.max_image_bytes, origin_};
  std::vector<GeneratedMedia> results;
  for (const auto& image : images) {
    std::string id = TRY(util::new_uuid_v4());
    const std::filesystem::path stored = media_dir / (id + ".png");
    if (image.bytes) {
      if (image.bytes->fault) return fail(AppError::other("Base64 decode failed: " + *image.bytes->fault));
      TRY(store_spooled(spool, *image.bytes, stored));
    } else {
      // Never with the key, only http(s), and an error page is not an image.
      TRY(download_to_file(client_, *image.url, download, stored));
    }
    auto thumb = thumbnail(stored, id);
    results.push_back(GeneratedMedia{id, util::path_to_text(stored),
                                     thumb ? std::optional(util::path_to_text(*thumb)) : std::nullopt,
                                     std::string(prompt), image.url, "image", std::nullopt});
  }
  if (results.empty()) return fail(AppError::api("No images returned from API"));
  return results;
}

}  // namespace pixorra::grok
