#include "ffmpeg/locate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "ffmpeg/process.h"
#include "support/media_fixtures.h"
#include "support/temp_data_home.h"

namespace pixorra::ffmpeg {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReportVariable = "PIXORRA_LOCATE_REPORT";

// A copy of this test executable started with kReportVariable set only looks
// ffmpeg up and writes what it found; the lookup starts beside the executable.
const bool kIsLocateChild = [] {
  const char* report = std::getenv(kReportVariable);
  if (report == nullptr) return false;
  auto found = find_ffmpeg();
  testing::write_file(report, found ? "FOUND:" + found->string() : "ERROR:" + found.error().display());
  std::_Exit(0);
}();

void write_script(const fs::path& path, int exit_code) {
  testing::write_file(path, "#!/bin/sh\n[ \"$1\" = \"-version\" ] || exit 9\necho fake ffmpeg\nexit " +
                                std::to_string(exit_code) + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

struct Layout {
  const char* name;
  std::vector<std::pair<std::string, int>> beside;  // file name, exit code of -version
  std::vector<std::string> beside_dirs;
  std::optional<int> on_path;  // a fake "ffmpeg" on PATH answering -version with this code
  std::string expected;        // "FOUND:" + path ("{dir}" stands for the executable's folder) or "ERROR:" + text
};

TEST(FindFfmpeg, LooksBesideTheExecutableThenOnThePath) {
  ASSERT_FALSE(fs::exists("/opt/homebrew/bin/ffmpeg") || fs::exists("/usr/local/bin/ffmpeg"))
      << "a fixed ffmpeg location is taken on this machine";
  const Layout layouts[] = {
      {"plain name beside", {{"ffmpeg", 0}}, {}, 0, "FOUND:{dir}/ffmpeg"},
      {"target-suffixed name beside",
       {{"ffmpeg-x86_64-unknown-linux-gnu", 0}},
       {},
       std::nullopt,
       "FOUND:{dir}/ffmpeg-x86_64-unknown-linux-gnu"},
      {"look-alike names and a folder do not qualify",
       {{"ffmpegd", 0}, {"ffmpeg.old", 0}},
       {"ffmpeg"},
       0,
       "FOUND:ffmpeg"},
      {"a broken one beside gives way to the path", {{"ffmpeg", 1}}, {}, 0, "FOUND:ffmpeg"},
      {"a broken one on the path is no ffmpeg", {}, {}, 1, "ERROR:" + ffmpeg_not_found_text()},
      {"none anywhere", {}, {}, std::nullopt, "ERROR:" + ffmpeg_not_found_text()},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    fs::path root = testing::fresh_dir("locate");
    fs::path exe_dir = root / "app";
    fs::path path_dir = root / "bin";
    fs::create_directories(exe_dir);
    fs::create_directories(path_dir);
    fs::copy_file("/proc/self/exe", exe_dir / "locate-probe");
    for (const auto& [name, code] : layout.beside) write_script(exe_dir / name, code);
    for (const auto& name : layout.beside_dirs) fs::create_directories(exe_dir / name);
    if (layout.on_path) write_script(path_dir / "ffmpeg", *layout.on_path);

    fs::path report = root / "report.txt";
    {
      testing::ScopedEnv report_variable(kReportVariable, report.string());
      testing::ScopedEnv path_variable("PATH", path_dir.string());
      auto run = run_process((exe_dir / "locate-probe").string(), {});
      ASSERT_TRUE(run && run->succeeded());
    }
    std::string expected = layout.expected;
    if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, exe_dir.string());
    EXPECT_EQ(testing::read_file(report), expected);
  }
}

// Each ffmpeg answers "-version" once per process: every operation looks it up,
// and each run is the cost of starting ffmpeg. Another file in its place, or
// another one first on the path, is asked again.
TEST(FindFfmpeg, AsksEachFileForItsVersionOncePerProcess) {
  const fs::path root = testing::fresh_dir("asked-once");
  const fs::path asked = root / "asked.txt";
  auto write_counting = [&](const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    testing::write_file(dir / "ffmpeg", "#!/bin/sh\n[ \"$1\" = \"-version\" ] || exit 9\necho " + name + " >> '" +
                                            asked.string() + "'\nexit 0\n");
    fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
  };
  auto lines = [&] { return fs::exists(asked) ? testing::read_file(asked) : std::string(); };
  write_counting(root / "a", "a");
  write_counting(root / "b", "b");
  testing::ScopedEnv path("PATH", (root / "a").string());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(find_ffmpeg().value(), fs::path("ffmpeg"));
  EXPECT_EQ(lines(), "a\n");

  // Rewritten in place: another program under the same name.
  write_counting(root / "a", "a2");
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(find_ffmpeg());
  EXPECT_EQ(lines(), "a\na2\n");

  testing::ScopedEnv other_path("PATH", (root / "b").string());
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(find_ffmpeg());
  EXPECT_EQ(lines(), "a\na2\nb\n");

  // None on the path any more: not found, whatever was found before.
  testing::ScopedEnv empty_path("PATH", (root / "none").string());
  EXPECT_EQ(find_ffmpeg().error().display(), ffmpeg_not_found_text());
}

TEST(FindFfmpeg, NotFoundTextGivesTheDebianInstallAndThePackagingHint) {
  const std::string text = ffmpeg_not_found_text();
  EXPECT_NE(text.find("apt install ffmpeg"), std::string::npos);
  EXPECT_NE(text.find("beside the pixorra executable"), std::string::npos);
}

TEST(FfmpegResponds, OnlyAStartedProgramExitingWithZero) {
  fs::path dir = testing::fresh_dir("responds");
  write_script(dir / "good", 0);
  write_script(dir / "bad", 1);
  EXPECT_TRUE(ffmpeg_responds(dir / "good"));
  EXPECT_FALSE(ffmpeg_responds(dir / "bad"));
  EXPECT_FALSE(ffmpeg_responds(dir / "missing"));
  EXPECT_TRUE(ffmpeg_responds("ffmpeg"));
}

}  // namespace
}  // namespace pixorra::ffmpeg
