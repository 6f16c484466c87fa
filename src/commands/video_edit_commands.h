#pragma once

#include <cstdint>

#include "commands/dispatch.h"

namespace pixorra::commands {

// "probe_video_duration", "export_edited_video", "trim_video", "stitch_videos".
void register_video_edit_commands(Dispatcher& dispatcher);

// The whole seconds stored for an exported video: rounded half away from zero, at least 1.
std::uint32_t stored_duration(double seconds);

}  // namespace pixorra::commands
