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
};

// An H.264/AAC MP4 test pattern with a sine tone; fails the test on error.
void make_clip(const std::filesystem::path& path, const ClipOptions& clip = {});

// A PNG of one colour (an ffmpeg colour name or 0xRRGGBB); another extension of
// `path` gives that format.
void make_image(const std::filesystem::path& path, const std::string& colour, const std::string& size = "320x240");

// Runs ffmpeg with `arguments` and answers its standard output (raw frames and
// the like); fails the test when it does not exit with status 0.
std::string ffmpeg_output(const std::vector<std::string>& arguments);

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
