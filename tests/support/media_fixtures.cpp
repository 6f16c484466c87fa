#include "support/media_fixtures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>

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

namespace {

// The media made so far in this process, each kept once under a folder of its
// own that goes with the process (not with a forked child).
class MadeMedia {
 public:
  static MadeMedia& instance() {
    static MadeMedia made;
    return made;
  }

  // Copies the file made for `key` to `path`, making it first with `make`
  // (given the path to write) when this is the first time.
  void copy_to(const fs::path& path, const std::string& key, const std::function<void(const fs::path&)>& make) {
    std::lock_guard lock(mutex_);
    if (dir_.empty()) {
      ADD_FAILURE() << "no folder for the test media";
      return;
    }
    auto [made, first] = files_.try_emplace(key);
    if (first) {
      made->second = dir_ / (std::to_string(files_.size()) + path.extension().string());
      make(made->second);
      if (!fs::exists(made->second)) {
        files_.erase(made);
        return;
      }
    }
    std::error_code ec;
    fs::copy_file(made->second, path, fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message() << ": " << path;
  }

 private:
  MadeMedia() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pixorra-media.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~MadeMedia() {
    std::error_code ec;
    if (::getpid() == owner_ && !dir_.empty()) fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  const pid_t owner_ = ::getpid();
  std::mutex mutex_;
  std::map<std::string, fs::path> files_;
};

}  // namespace

void make_clip(const fs::path& path, const ClipOptions& clip) {
  const std::string key = fmt::format("clip {} {} {} {} {} {} {}", clip.seconds, clip.size, clip.frame_rate,
                                      clip.sample_rate, clip.video, clip.faststart, path.extension().string());
  MadeMedia::instance().copy_to(path, key, [&](const fs::path& out) {
    std::vector<std::string> args{"-y"};
    if (clip.video) {
      args.insert(args.end(),
                  {"-f", "lavfi", "-i",
                   fmt::format("testsrc=size={}:rate={}:duration={}", clip.size, clip.frame_rate, clip.seconds)});
    }
    if (clip.sample_rate > 0) {
      args.insert(args.end(),
                  {"-f", "lavfi", "-i",
                   fmt::format("sine=frequency=440:sample_rate={}:duration={}", clip.sample_rate, clip.seconds), "-c:a",
                   "aac"});
    }
    if (clip.video) args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (clip.faststart) args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(out.string());
    ffmpeg_output(args);
  });
  ASSERT_TRUE(fs::exists(path)) << path;
}

void make_image(const fs::path& path, const std::string& colour, const std::string& size) {
  const std::string key = fmt::format("image {} {} {}", colour, size, path.extension().string());
  MadeMedia::instance().copy_to(path, key, [&](const fs::path& out) {
    ffmpeg_output(
        {"-y", "-f", "lavfi", "-i", fmt::format("color=c={}:s={}", colour, size), "-frames:v", "1", out.string()});
  });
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
