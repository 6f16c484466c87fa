// Our overhead on an edited-video export (cut two clips, join them, burn in a
// caption) against the same ffmpeg command lines run directly. Goal: at most
// 5 % more wall time. Run: bench_video_export --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ffmpeg/drawtext.h"
#include "ffmpeg/edit_export.h"
#include "ffmpeg/process.h"
#include "ffmpeg/runner.h"

namespace {

namespace fs = std::filesystem;
using namespace pixorra;

struct Fixture {
  fs::path dir;
  fs::path a, b;

  Fixture() {
    dir = fs::temp_directory_path() / fmt::format("pixorra-bench-{}", ::getpid());
    fs::create_directories(dir);
    a = dir / "a.mp4";
    b = dir / "b.mp4";
    make(a, "testsrc2");
    make(b, "smptebars");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static void make(const fs::path& path, const char* source) {
    auto run = ffmpeg::run_process(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("{}=size=1280x720:rate=30:duration=6", source),
                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264", "-c:a",
                   "aac", "-pix_fmt", "yuv420p", path.string()});
    if (!run || !run->succeeded()) std::abort();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

const char* kCaption = "Launch day, 100% ready";

void BM_ExportThroughTheRunner(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto out = ffmpeg::export_edit_with_caption({{f.a, 1.0, 4.0}, {f.b, 0.5, 3.5}}, f.dir / "runner.mp4",
                                                ffmpeg::CaptionBurnOptions{kCaption, "bottom", 48});
    if (!out) state.SkipWithError(out.error().display().c_str());
  }
}

void BM_SameCommandLinesDirectly(benchmark::State& state) {
  auto& f = fixture();
  const auto& e = ffmpeg::encoder_arguments();
  auto run = [&](std::vector<std::string> args) {
    auto done = ffmpeg::run_process("/usr/bin/ffmpeg", args);
    if (!done || !done->succeeded()) state.SkipWithError("ffmpeg failed");
  };
  for (auto _ : state) {
    const fs::path c0 = f.dir / "c0.mp4", c1 = f.dir / "c1.mp4", list = f.dir / "list.txt",
                   joined = f.dir / "joined.mp4";
    std::vector<std::string> cut0{"-y", "-ss", "1.000", "-i", f.a.string(), "-t", "3.000"};
    cut0.insert(cut0.end(), e.begin(), e.end());
    cut0.push_back(c0.string());
    run(cut0);
    std::vector<std::string> cut1{"-y", "-ss", "0.500", "-i", f.b.string(), "-t", "3.000"};
    cut1.insert(cut1.end(), e.begin(), e.end());
    cut1.push_back(c1.string());
    run(cut1);
    std::ofstream(list) << "file '" << c0.string() << "'\nfile '" << c1.string() << "'\n";
    run({"-y", "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", joined.string()});
    run({"-y", "-i", joined.string(), "-vf", ffmpeg::caption_filter(kCaption, "bottom", 48), "-c:v", "libx264",
         "-preset", "fast", "-crf", "23", "-c:a", "copy", "-movflags", "+faststart", (f.dir / "direct.mp4").string()});
    for (const auto& p : {c0, c1, list, joined}) fs::remove(p);
  }
}

BENCHMARK(BM_ExportThroughTheRunner)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SameCommandLinesDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
