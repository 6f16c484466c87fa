#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What ffmpeg's report (its standard error) says of the inputs it opened.
namespace pixorra::ffmpeg {

// One input as its report describes it: the picture of its first video stream
// in its three parts, as ffmpeg writes them ("yuv420p(progressive), 1920x1080
// [SAR 1:1 DAR 16:9], 30 fps, 30 tbr"), and whether it has a sound stream.
struct InputStreams {
  std::string pixels;  // "yuv420p(progressive)"
  std::string frame;   // "1920x1080 [SAR 1:1 DAR 16:9]"
  std::string rates;   // "30 fps, 30 tbr"
  bool sound = false;

  // The pixel format's name alone: "yuv420p".
  std::string_view pixel_format() const;
  // The sample aspect ratio as a filter takes it ("1/1"); none when not reported.
  std::optional<std::string> sample_aspect_ratio() const;
  bool operator==(const InputStreams&) const = default;
};

// The inputs "Input #0" to "Input #<count - 1>" of `report`, each none when the
// report describes no video stream of it in the form above.
std::vector<std::optional<InputStreams>> read_input_streams(std::string_view report, std::size_t count);

}  // namespace pixorra::ffmpeg
