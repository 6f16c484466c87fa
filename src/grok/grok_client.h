#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "grok/generated_media.h"
#include "grok/image_answer.h"
#include "grok/image_records.h"
#include "grok/xai_limits.h"
#include "http/client.h"

namespace pixorra::grok {

// An image's thumbnail: (stored path, id) -> thumbnail path.
using MakeThumbnail =
    std::function<Result<std::filesystem::path>(const std::filesystem::path& stored, std::string_view id)>;

inline constexpr std::string_view kChatModel = "grok-3-fast";
inline constexpr std::string_view kFastImageModel = "grok-imagine-image-fast";
inline constexpr std::string_view kQualityImageModel = "grok-imagine-image-quality";

// The xAI client: one HTTP client shared by every request, and the service's
// address. It holds no key: each operation is handed the key it sends.
class GrokClient {
 public:
  // `xai_origin` is e.g. "https://api.x.ai"; requests go to it followed by "/v1".
  explicit GrokClient(std::string xai_origin, XaiLimits limits = {});

  const std::string& origin() const { return origin_; }
  // The origin followed by "/v1".
  const std::string& base() const { return base_; }
  const XaiLimits& limits() const { return limits_; }
  const http::Client& client() const { return client_; }

  // Rewrites an image prompt with the chat model; the first choice's content as received.
  Result<std::string> improve_prompt(std::string_view key, std::string_view prompt) const;
  // A post caption, or a numbered thread, in the given voice when there is one.
  Result<std::string> generate_caption(std::string_view key, std::string_view prompt,
                                       const std::optional<std::string>& voice, bool thread_mode) const;

  // New images (1 to 8), or an edit of `reference_image_path` when the options
  // name one. Each answered image is stored in `media_dir` under a new id with
  // ".png" and gets its thumbnail; fails with "No images returned from API"
  // when no entry carried an image. The answer is never held in memory.
  Result<std::vector<GeneratedMedia>> generate_images(std::string_view key, const GenerateOptions& options,
                                                      const std::filesystem::path& media_dir,
                                                      const MakeThumbnail& thumbnail) const;
  // Sends the reference image as a data URL with the edit prompt.
  Result<std::vector<GeneratedMedia>> edit_image(std::string_view key, std::string_view model,
                                                 const std::filesystem::path& reference_path, std::string_view prompt,
                                                 std::optional<std::string> aspect_ratio,
                                                 const std::filesystem::path& media_dir,
                                                 const MakeThumbnail& thumbnail) const;

 private:
  Result<std::string> chat(std::string_view key, std::string_view instruction, std::string user_text, float temperature,
                           std::string_view failure_prefix, std::string_view empty_text) const;
  Result<std::vector<GeneratedMedia>> post_images(std::string_view key, std::string_view path, const json::Json& body,
                                                  std::string_view failure_prefix, std::string_view prompt,
                                                  const std::filesystem::path& media_dir,
                                                  const MakeThumbnail& thumbnail) const;
  // Stores the images in order, their bytes from `spool` or their address.
  Result<std::vector<GeneratedMedia>> store_images(const std::vector<AnsweredImage>& images, int spool,
                                                   std::string_view prompt, const std::filesystem::path& media_dir,
                                                   const MakeThumbnail& thumbnail) const;

  std::string origin_;
  std::string base_;
  XaiLimits limits_;
  http::Client client_;
};

}  // namespace pixorra::grok
