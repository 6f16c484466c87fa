#pragma once

#include <chrono>
#include <cstdint>

#include "commands/dispatch.h"

namespace pixorra::commands {

// How often a render is polled; tests shorten it.
struct VideoPolling {
  std::chrono::milliseconds interval{5000};
  std::uint32_t max_polls = 240;
};

// "generate_video": the whole video run with "video-progress" events.
void register_video_commands(Dispatcher& dispatcher, VideoPolling polling = {});

}  // namespace pixorra::commands
