#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What ffmpeg's report (its standard error) says of the inputs it opened.
namespace pixorra::ffmpeg {

// The sound of an input as the audio filters take it.
struct SoundFormat {
  std::string sample_rate;  // "44100"
  std::string layout;       // "mono", "5.1(side)"; "3c" for three channels of no known layout
  bool operator==(const SoundFormat&) const = default;
};

// One input as its report describes it: the picture of its first video stream
// in its three parts, as ffmpeg writes them ("yuv420p(progressive), 1920x1080
// [SAR 1:1 DAR 16:9], 30 fps, 30 tbr"), its first sound stream's rate and
// channels ("44100 Hz, mono"; empty when it has none) and its length.
struct InputStreams {
  std::string pixels;                            // "yuv420p(progressive)"
  std::string frame;                             // "1920x1080 [SAR 1:1 DAR 16:9]"
  std::string rates;                             // "30 fps, 30 tbr"
  std::string sound;                             // "44100 Hz, mono"
  std::optional<double> seconds = std::nullopt;  // its "Duration:"; none when not reported

  bool has_sound() const { return !sound.empty(); }
  // The pixel format's name alone: "yuv420p".
  std::string_view pixel_format() const;
  // The sample aspect ratio as a filter takes it ("1/1"); none when not reported.
  std::optional<std::string> sample_aspect_ratio() const;
  // The rate ffmpeg plays the picture at (its "tbr", else its "fps") as a
  // filter takes it: "30/1", "25/2"; the two decimals of a rate of NTSC
  // ("29.97") as its exact fraction ("30000/1001"). None when not reported.
  std::optional<std::string> frame_rate() const;
  // None when there is no sound or its rate or channels are not reported.
  std::optional<SoundFormat> sound_format() const;
  bool operator==(const InputStreams&) const = default;
};

// The inputs "Input #0" to "Input #<count - 1>" of `report`, each none when the
// report describes no video stream of it in the form above.
std::vector<std::optional<InputStreams>> read_input_streams(std::string_view report, std::size_t count);

}  // namespace pixorra::ffmpeg
