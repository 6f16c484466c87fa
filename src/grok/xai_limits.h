#pragma once

#include <chrono>
#include <cstdint>

#include "http/time_limits.h"

namespace pixorra::grok {

// Time limits and size caps of the xAI calls. The defaults are the production
// values; tests shorten them.
struct XaiLimits {
  // The service writes the whole answer before it sends a byte.
  http::TimeLimits chat{std::chrono::seconds(30), std::chrono::seconds(120)};
  // Up to eight images are made before the answer starts.
  http::TimeLimits images{std::chrono::seconds(30), std::chrono::seconds(300)};
  // An image answered as an address.
  http::TimeLimits image_download{std::chrono::seconds(30), std::chrono::seconds(60)};
  // Every call of a video run: render and extension starts, polls, clip
  // downloads (a clip may take minutes to arrive while data flows).
  http::TimeLimits video{std::chrono::seconds(60), std::chrono::seconds(60)};
  // Far above any real result: an image of the service is a few MiB, a clip
  // of at most 15 seconds some tens of MiB.
  std::uint64_t max_image_bytes = std::uint64_t{100} << 20;
  std::uint64_t max_clip_bytes = std::uint64_t{1} << 30;
  // Answers are held in memory, so each call's cap is what it really returns
  // with a wide margin. A chat answer is a caption, a thread or a prompt: a
  // few KiB, at most ~0.5 MiB if the model wrote its whole output window.
  std::uint64_t max_chat_answer_bytes = std::uint64_t{4} << 20;
  // An images answer is not held: its images are decoded into a file as they
  // arrive. The largest image the service makes ("2k", 2560 x 1792) is 17.5
  // MiB even as an uncompressed RGBA PNG; most are JPEGs of a few MiB.
  std::uint64_t max_answer_image_bytes = std::uint64_t{24} << 20;
  // Eight such images in Base64 (32 MiB each), and 1 MiB for the rest.
  std::uint64_t max_images_answer_bytes = std::uint64_t{8 * 32 + 1} << 20;
  // A render or extension start and a status poll: a few hundred bytes of JSON.
  std::uint64_t max_video_answer_bytes = std::uint64_t{1} << 20;
};

}  // namespace pixorra::grok
