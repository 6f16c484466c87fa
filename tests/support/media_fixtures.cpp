#include "support/media_fixtures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ffmpeg/process.h"
#include "util/random.h"

namespace pixorra::testing {
namespace fs = std::filesystem;

std::string ffmpeg_output(const std::vector<std::string>& arguments) {
  std::vector<std::string> args{"-v", "error", "-nostdin"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  auto run = ffmpeg::run_process("ffmpeg", args);
  EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().display());
  if (!run) return {};
  EXPECT_TRUE(run->succeeded()) << run->standard_error;
  return run->standard_output;
}

void make_clip(const fs::path& path, const ClipSpec& spec) {
  std::vector<std::string> args{"-y"};
  if (spec.video) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i",
                 fmt::format("testsrc=size={}:rate={}:duration={}", spec.size, spec.frame_rate, spec.seconds)});
  }
  if (spec.sample_rate > 0) {
    args.insert(
        args.end(),
        {"-f", "lavfi", "-i",
         fmt::format("sine=frequency=440:sample_rate={}:duration={}", spec.sample_rate, spec.seconds), "-c:a", "aac"});
  }
  if (spec.video) args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (spec.faststart) args.insert(args.end(), {"-movflags", "+faststart"});
  args.push_back(path.string());
  ffmpeg_output(args);
  ASSERT_TRUE(fs::exists(path)) << path;
}

void make_image(const fs::path& path, const std::string& colour, const std::string& size) {
  ffmpeg_output(
      {"-y", "-f", "lavfi", "-i", fmt::format("color=c={}:s={}", colour, size), "-frames:v", "1", path.string()});
  ASSERT_TRUE(fs::exists(path)) << path;
}

std::string first_frame_rgb(const fs::path& path) {
  return ffmpeg_output({"-i", path.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
}

fs::path fresh_dir(const std::string& name) {
  // HOME is a private temporary directory under the test runner.
  const char* home = std::getenv("HOME");
  fs::path root = home != nullptr && *home != '\0' ? fs::path(home) : fs::temp_directory_path();
  fs::path dir = root / ("pixorra-" + name + "-" + util::new_uuid_v4().value());
  fs::create_directories(dir);
  return dir;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace pixorra::testing
