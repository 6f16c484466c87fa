#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How a video of 1 to 120 seconds is obtained from the xAI video model, and the
// instruction texts put in front of the user's scene. Pure functions.
namespace pixorra::grok::video_prompt {

enum class VideoPlanStrategy : std::uint8_t {
  Trim = 0,    // one clip of the target length, trimmed exactly afterwards
  Direct = 1,  // one 15-second clip, prompted with the user's text alone
  Extend = 2,  // a 15-second opening clip, then extension segments of at most 10 seconds
};

struct VideoPromptPlan {
  std::string api_prompt;   // before the 4000-character limit
  std::string user_prompt;  // the user's text, trimmed
  std::uint32_t target_seconds = 1;
  std::uint32_t segment_count = 1;
  VideoPlanStrategy strategy = VideoPlanStrategy::Trim;
  std::uint8_t api_clip_seconds = 1;
};

VideoPromptPlan build_video_prompt(std::string_view text, std::uint32_t duration);

// The instructions of segment `part` (from 1) of `parts` for a video of `total` seconds.
std::string extended_clip_instructions(std::uint32_t total, std::uint32_t part, std::uint32_t parts);

// The full prompt of one extension segment: instructions, " Scene: ", the trimmed text.
std::string build_extension_prompt(std::string_view text, std::uint32_t total, std::uint32_t part, std::uint32_t parts);

std::string_view strategy_name(VideoPlanStrategy strategy);  // "trim", "direct", "extend"

}  // namespace pixorra::grok::video_prompt

namespace pixorra::grok::video {

// The first 4000 characters (Unicode scalar values) of the text.
std::string clamp_prompt(std::string_view text);

// One of "16:9", "9:16", "1:1", "4:3", "3:4", "3:2", "2:3"; anything else gives "9:16".
std::string normalize_aspect_ratio(std::string_view ratio);

}  // namespace pixorra::grok::video
