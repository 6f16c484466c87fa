#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Small media files made by the real ffmpeg (lavfi sources). Each distinct
// clip or image is made once per process and copied to where a test wants it,
// so a test may change its copy.
namespace pixorra::testing {

// What a test clip is like.
struct ClipOptions {
  double seconds = 1.0;
  std::string size = "320x240";
  int frame_rate = 25;
  int sample_rate = 44100;  // 0: no audio stream
  bool video = true;        // false: the audio stream alone
  bool faststart = false;   // the index (moov) before the media data, as streamed files have it
  std::string codec = "libx264";
};

// An MP4 test pattern (H.264 unless another codec is named) with an AAC sine
// tone; fails the test on error.
void make_clip(const std::filesystem::path& path, const ClipOptions& clip = {});

// A PNG of one colour (an ffmpeg colour name or 0xRRGGBB); another extension of
// `path` gives that format.
void make_image(const std::filesystem::path& path, const std::string& colour, const std::string& size = "320x240");

// Runs ffmpeg with `arguments` and answers its standard output (raw frames and
// the like); fails the test when it does not exit with status 0.
std::string ffmpeg_output(const std::vector<std::string>& arguments);

// Six-second clips (64x36 at 10 fps, a tone at 8 kHz, a keyframe every second)
// in each form a video service could send, whole, and damaged in the ways a
// download can be that still leave a first frame and whole boxes. Made once
// per process.
struct SixSecondClips {
  std::string plain;             // H.264/AAC MP4, index at the end
  std::string fragmented;        // fragmented MP4: an empty index, then a fragment per keyframe
  std::string streamed;          // index first
  std::string open_ended;        // index first, the media data written as "to the end of the file"
  std::string webm;              // VP8/Opus written to a file: its length and index in the header
  std::string piped_webm;        // the same written to a pipe: no length, no index
  std::string offset;            // MP4 whose streams start 1.5 s late (an edit list)
  std::string transport;         // MPEG-TS, whose times start at 1.4 s
  std::string longer_sound;      // 8 s of sound beside the 6 s of picture
  std::string fragmented_to_2s;  // the fragments before the third (2.0 s)
  std::string zeroed;            // every byte after the first video frame zeroed
};
const SixSecondClips& six_second_clips();

// The first video frame of a file decoded as packed RGB24 bytes.
std::string first_frame_rgb(const std::filesystem::path& path);

// A fresh empty directory under the test's temporary directory.
std::filesystem::path fresh_dir(const std::string& name);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The display text of a failed result, or "<success>", so that a test expecting
// a failure reads clearly even when the call unexpectedly succeeds.
template <typename R>
std::string error_text(const R& result) {
  return result.has_value() ? std::string("<success>") : result.error().display();
}

}  // namespace pixorra::testing
