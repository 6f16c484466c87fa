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
};

}  // namespace pixorra::grok
