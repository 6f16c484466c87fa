#include "grok/video_prompt.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "util/text.h"

namespace pixorra::grok::video_prompt {
namespace {

constexpr std::string_view kScene = " Scene: ";

std::string short_clip_instructions(std::uint32_t seconds) {
  return fmt::format(
      "Create a SHORT {}-second video. Front-load all key action, subject, and visual impact in the opening "
      "seconds. Fast-paced, immediate hook \u2014 no slow establishing shots or long fades. End decisively; do not "
      "pad with extra footage beyond the core moment.",
      seconds);
}

std::string length_in_words(std::uint32_t total) {
  if (total < 60) return fmt::format("{} seconds", total);
  std::uint32_t minutes = total / 60, seconds = total % 60;
  if (seconds != 0) return fmt::format("{}m {}s", minutes, seconds);
  return fmt::format("{} minute{}", minutes, total >= 120 ? "s" : "");
}

}  // namespace

std::string extended_clip_instructions(std::uint32_t total, std::uint32_t part, std::uint32_t parts) {
  auto words = length_in_words(total);
  if (part == 1) {
    return fmt::format(
        "Create the opening segment of a {} cinematic video ({} parts). Establish the scene with consistent style, "
        "lighting, color grade, and subject. Design motion and composition so the clip can continue seamlessly into "
        "the next segment. Smooth, professional camera work suitable for social or documentary use.",
        words, parts);
  }
  return fmt::format(
      "Continue the video seamlessly \u2014 part {} of {} (target {} total). Match the previous segment's style, "
      "lighting, subjects, and motion exactly. No jump cuts or scene resets; pick up naturally from where the last "
      "clip ended. Maintain cinematic continuity as if this is one uninterrupted take.",
      part, parts, words);
}

VideoPromptPlan build_video_prompt(std::string_view text, std::uint32_t duration) {
  VideoPromptPlan plan;
  plan.user_prompt = std::string(util::trim_white_space(text));
  const std::uint32_t target = std::clamp<std::uint32_t>(duration, 1, 120);
  plan.target_seconds = target;
  if (target <= 10) {
    plan.strategy = VideoPlanStrategy::Trim;
    plan.api_prompt = short_clip_instructions(target) + std::string(kScene) + plan.user_prompt;
    plan.segment_count = 1;
    plan.api_clip_seconds = static_cast<std::uint8_t>(target);
  } else if (target == 15) {
    plan.strategy = VideoPlanStrategy::Direct;
    plan.api_prompt = plan.user_prompt;
    plan.segment_count = 1;
    plan.api_clip_seconds = 15;
  } else {
    plan.strategy = VideoPlanStrategy::Extend;
    plan.segment_count = target < 15 ? 1 : 1 + (target - 15 + 9) / 10;
    plan.api_prompt =
        extended_clip_instructions(target, 1, plan.segment_count) + std::string(kScene) + plan.user_prompt;
    plan.api_clip_seconds = 15;
  }
  return plan;
}

std::string build_extension_prompt(std::string_view text, std::uint32_t total, std::uint32_t part,
                                   std::uint32_t parts) {
  return extended_clip_instructions(total, part, parts) + std::string(kScene) +
         std::string(util::trim_white_space(text));
}

std::string_view strategy_name(VideoPlanStrategy strategy) {
  switch (strategy) {
    case VideoPlanStrategy::Trim: return "trim";
    case VideoPlanStrategy::Direct: return "direct";
    case VideoPlanStrategy::Extend: return "extend";
  }
  return "trim";
}

}  // namespace pixorra::grok::video_prompt

namespace pixorra::grok::video {

std::string clamp_prompt(std::string_view text) {
  constexpr std::size_t kLimit = 4000;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Count lead bytes only; stop before the 4001st character begins.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (characters == kLimit) return std::string(text.substr(0, i));
      ++characters;
    }
  }
  return std::string(text);
}

std::string normalize_aspect_ratio(std::string_view ratio) {
  static constexpr std::array<std::string_view, 7> kRatios = {"16:9", "9:16", "1:1", "4:3", "3:4", "3:2", "2:3"};
  for (auto known : kRatios) {
    if (ratio == known) return std::string(known);
  }
  return "9:16";
}

}  // namespace pixorra::grok::video
