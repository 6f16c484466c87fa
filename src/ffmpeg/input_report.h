#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What ffmpeg's report (its standard error) says of the inputs it opened.
namespace pixorra::ffmpeg {

// One input as its report describes it: the picture of its first video stream
// (pixel format, frame size with aspect ratios, frame rates, as ffmpeg writes
// them: "yuv420p(progressive), 1920x1080 [SAR 1:1 DAR 16:9], 30 fps, 30 tbr"),
// and whether it has a sound stream.
struct InputStreams {
  std::string picture;
  bool sound = false;

  bool operator==(const InputStreams&) const = default;
};

// The inputs "Input #0" to "Input #<count - 1>" of `report`, each none when the
// report describes no video stream of it in the form above.
std::vector<std::optional<InputStreams>> read_input_streams(std::string_view report, std::size_t count);

}  // namespace pixorra::ffmpeg
