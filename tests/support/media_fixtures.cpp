#include "support/media_fixtures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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
  // The folder the media are made in; empty when it could not be made.
  const fs::path& dir() const { return dir_; }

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
  const std::string key =
      fmt::format("clip {} {} {} {} {} {} {} {}", clip.seconds, clip.size, clip.frame_rate, clip.sample_rate,
                  clip.video, clip.faststart, clip.codec, path.extension().string());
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
    if (clip.video) args.insert(args.end(), {"-c:v", clip.codec, "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (clip.codec == "libx265") args.insert(args.end(), {"-x265-params", "log-level=error"});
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

namespace {

// The top-level boxes of an MP4: where each starts, and its type.
std::vector<std::pair<std::size_t, std::string>> top_boxes(const std::string& bytes) {
  std::vector<std::pair<std::size_t, std::string>> boxes;
  auto number = [&](std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  for (std::size_t at = 0; at + 16 <= bytes.size();) {
    boxes.emplace_back(at, bytes.substr(at + 4, 4));
    std::uint64_t size = number(at, 4);
    if (size == 1) size = number(at + 8, 8);
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

SixSecondClips make_six_second_clips(const fs::path& dir) {
  const std::string picture = "testsrc=size=64x36:rate=10:duration=6", sound = "sine=sample_rate=8000:duration=6";
  auto made = [&](const std::string& name, std::vector<std::string> codecs, const std::string& tone) {
    std::vector<std::string> args{"-y", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone};
    args.insert(args.end(), codecs.begin(), codecs.end());
    if (name.starts_with("pipe")) {
      return ffmpeg_output(args);  // muxers cannot go back in a pipe to write what they learn at the end
    }
    args.push_back((dir / name).string());
    ffmpeg_output(args);
    return read_file(dir / name);
  };
  // A keyframe every second: the fragments of a fragmented MP4 start there.
  const std::vector<std::string> h264{"-c:v",    "libx264", "-preset", "ultrafast", "-pix_fmt",
                                      "yuv420p", "-g",      "10",      "-c:a",      "aac"};
  const std::vector<std::string> vp8{"-c:v", "libvpx", "-deadline", "realtime", "-g", "10", "-c:a", "libopus"};
  auto with = [](std::vector<std::string> codecs, std::vector<std::string> more) {
    codecs.insert(codecs.end(), more.begin(), more.end());
    return codecs;
  };
  SixSecondClips clips;
  clips.plain = made("plain.mp4", h264, sound);
  clips.fragmented = made("fragmented.mp4", with(h264, {"-movflags", "frag_keyframe+empty_moov"}), sound);
  clips.streamed = made("streamed.mp4", with(h264, {"-movflags", "+faststart"}), sound);
  clips.webm = made("clip.webm", vp8, sound);
  clips.piped_webm = made("pipe.webm", with(vp8, {"-f", "webm", "-"}), sound);
  clips.offset = made("offset.mp4", with(h264, {"-output_ts_offset", "1.5"}), sound);
  clips.transport = made("clip.ts", h264, sound);
  clips.longer_sound = made("longer_sound.mp4", h264, "sine=sample_rate=8000:duration=8");
  for (const auto& [at, type] : top_boxes(clips.streamed)) {
    if (type == "mdat")
      clips.open_ended = clips.streamed.substr(0, at) + std::string(4, '\0') + clips.streamed.substr(at + 4);
  }
  int fragments = 0;
  for (const auto& [at, type] : top_boxes(clips.fragmented)) {
    if (type == "moof" && ++fragments == 3) clips.fragmented_to_2s = clips.fragmented.substr(0, at);
  }
  // The index before the first video frame and every box kept ("size,pos" of
  // the first video packet).
  auto packet =
      ffmpeg::run_process("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos,size",
                                      "-read_intervals", "%+#1", "-of", "csv=p=0", (dir / "streamed.mp4").string()});
  std::size_t position = 0, size = 0;
  EXPECT_TRUE(packet && std::sscanf(packet->standard_output.c_str(), "%zu,%zu", &size, &position) == 2);
  const std::size_t first_frame_end = std::min(position + size, clips.streamed.size());
  clips.zeroed = clips.streamed.substr(0, first_frame_end) + std::string(clips.streamed.size() - first_frame_end, '\0');
  return clips;
}

}  // namespace

const SixSecondClips& six_second_clips() {
  static const SixSecondClips clips = [] {
    const fs::path dir = MadeMedia::instance().dir() / "six-second";
    fs::create_directories(dir);
    return make_six_second_clips(dir);
  }();
  return clips;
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
