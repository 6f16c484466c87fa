#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.h"

namespace pixorra::grok {

// The "options" argument of "generate_images".
struct GenerateOptions {
  std::string prompt;
  std::uint8_t count = 1;
  std::string aspect_ratio;
  std::string quality_mode;  // "fast" picks the fast model, anything else the quality one
  std::optional<std::string> resolution;
  std::optional<std::string> reference_image_path;  // present: edit this image
  std::optional<std::string> edit_prompt;
};

// Request records of the xAI image API (its answers are read by
// ImageAnswerReader). Optional request keys are left out when absent.
struct GenerateRequest {
  std::string model;
  std::string prompt;
  std::uint32_t n = 1;
  std::string response_format = "b64_json";
  std::string aspect_ratio;
  std::optional<std::string> resolution;
};

struct EditImageRef {
  std::string url;  // a data URL
  std::string type = "image_url";
};

struct EditRequest {
  std::string model;
  std::string prompt;
  EditImageRef image;
  std::string response_format = "b64_json";
  std::optional<std::string> aspect_ratio;
};

}  // namespace pixorra::grok

namespace pixorra::json {

template <>
struct RecordTraits<grok::GenerateOptions> {
  using T = grok::GenerateOptions;
  static constexpr std::string_view name = "GenerateOptions";
  static constexpr auto fields =
      std::make_tuple(field("prompt", &T::prompt), field("count", &T::count), field("aspectRatio", &T::aspect_ratio),
                      field("qualityMode", &T::quality_mode), field("resolution", &T::resolution),
                      field("referenceImagePath", &T::reference_image_path), field("editPrompt", &T::edit_prompt));
};

template <>
struct RecordTraits<grok::GenerateRequest> {
  using T = grok::GenerateRequest;
  static constexpr std::string_view name = "GenerateRequest";
  static constexpr auto fields =
      std::make_tuple(field("model", &T::model), field("prompt", &T::prompt), field("n", &T::n),
                      field("response_format", &T::response_format), field("aspect_ratio", &T::aspect_ratio),
                      field("resolution", &T::resolution));
};

template <>
struct RecordTraits<grok::EditImageRef> {
  using T = grok::EditImageRef;
  static constexpr std::string_view name = "EditImageRef";
  static constexpr auto fields = std::make_tuple(field("url", &T::url), field("type", &T::type));
};

template <>
struct RecordTraits<grok::EditRequest> {
  using T = grok::EditRequest;
  static constexpr std::string_view name = "EditRequest";
  static constexpr auto fields =
      std::make_tuple(field("model", &T::model), field("prompt", &T::prompt), field("image", &T::image),
                      field("response_format", &T::response_format), field("aspect_ratio", &T::aspect_ratio));
};

}  // namespace pixorra::json
