#include "ffmpeg/locate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "ffmpeg/process.h"
#include "support/bounded_wait.h"
#include "support/killed_run.h"
#include "support/media_fixtures.h"
#include "support/temp_data_home.h"
#include "util/child_process.h"

namespace pixorra::ffmpeg {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReportVariable = "PIXORRA_LOCATE_REPORT";

// A copy of this test executable started with kReportVariable set only looks
// ffmpeg up and writes what it found; the lookup starts beside the executable.
// It also tells whether any process it started is left unreaped.
const bool kIsLocateChild = [] {
  const char* report = std::getenv(kReportVariable);
  if (report == nullptr) return false;
  auto found = find_ffmpeg();
  std::string text = found ? "FOUND:" + found->string() : "ERROR:" + found.error().display();
  if (::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) text += "\nA CHILD IS LEFT";
  testing::write_file(report, text);
  std::_Exit(0);
}();

// The exit code of a fake ffmpeg that never answers.
constexpr int kSilent = -1;

// A fake ffmpeg answering "-version" with `exit_code`; a silent one writes its
// own id and that of the child it waits for into `started`.
void write_script(const fs::path& path, int exit_code, const fs::path& started = {}) {
  testing::write_file(path, exit_code == kSilent
                                ? "#!/bin/sh\necho $$ >> '" + started.string() + "'\n/bin/sleep 600 &\necho $! >> '" +
                                      started.string() + "'\nwait\n"
                                : "#!/bin/sh\n[ \"$1\" = \"-version\" ] || exit 9\necho fake ffmpeg\nexit " +
                                      std::to_string(exit_code) + "\n");
  fs::permissions(path, fs::perms::owner_all);
}

struct Layout {
  const char* name;
  std::vector<std::pair<std::string, int>> beside;  // file name, exit code of -version (or kSilent)
  std::vector<std::string> beside_dirs;
  std::optional<int> on_path;   // a fake "ffmpeg" on PATH answering -version with this code
  std::string expected;         // "FOUND:" + path or "ERROR:" + text; "{dir}" stands for the executable's
                                // folder, "{bin}" for the one on PATH
  bool path_is_beside = false;  // PATH is the executable's folder
  int silent_asks = 0;          // how often a silent ffmpeg is started
};

// Every lookup ends: an ffmpeg that never answers is stopped after its time
// limit, with what it started, and the next candidate is tried; when none
// works the error names the one that did not answer. All layouts are looked up
// at once, each by a copy of this executable, bounded.
TEST(FindFfmpeg, LooksBesideTheExecutableThenOnThePath) {
  ASSERT_FALSE(fs::exists("/opt/homebrew/bin/ffmpeg") || fs::exists("/usr/local/bin/ffmpeg"))
      << "a fixed ffmpeg location is taken on this machine";
  const std::string silent_on_path = "ERROR:" + ffmpeg_silent_text("{bin}/ffmpeg");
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
      {"a silent one beside gives way to the path", {{"ffmpeg", kSilent}}, {}, 0, "FOUND:ffmpeg", false, 1},
      {"a silent one on the path is named", {}, {}, kSilent, silent_on_path, false, 1},
      {"a silent one after a broken one is named", {{"ffmpeg", 1}}, {}, kSilent, silent_on_path, false, 1},
      {"a silent one found twice is asked once",
       {{"ffmpeg", kSilent}},
       {},
       std::nullopt,
       "ERROR:" + ffmpeg_silent_text("{dir}/ffmpeg"),
       true,
       1},
  };
  struct Probe {
    fs::path root, exe_dir, path_dir;
    pid_t pid = -1;
  };
  std::vector<Probe> probes;
  for (const auto& layout : layouts) {
    Probe probe;
    probe.root = testing::fresh_dir("locate");
    probe.exe_dir = probe.root / "app";
    probe.path_dir = layout.path_is_beside ? probe.exe_dir : probe.root / "bin";
    fs::create_directories(probe.exe_dir);
    fs::create_directories(probe.path_dir);
    fs::copy_file("/proc/self/exe", probe.exe_dir / "locate-probe");
    const fs::path started = probe.root / "started.txt";
    for (const auto& [name, code] : layout.beside) write_script(probe.exe_dir / name, code, started);
    for (const auto& name : layout.beside_dirs) fs::create_directories(probe.exe_dir / name);
    if (layout.on_path) write_script(probe.path_dir / "ffmpeg", *layout.on_path, started);
    testing::ScopedEnv report_variable(kReportVariable, (probe.root / "report.txt").string());
    testing::ScopedEnv path_variable("PATH", probe.path_dir.string());
    auto pid = util::spawn_child({(probe.exe_dir / "locate-probe").string()});
    ASSERT_TRUE(pid) << layout.name << ": errno " << pid.error();
    probe.pid = *pid;
    probes.push_back(probe);
  }
  // One bound for all, far beyond the time limit of a silent ffmpeg.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto left = [&] {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(2000));
  };
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const Layout& layout = layouts[i];
    const Probe& probe = probes[i];
    SCOPED_TRACE(layout.name);
    const int status = testing::status_of_child(probe.pid, "the lookup", left());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string expected = layout.expected;
    for (const auto& [mark, dir] : {std::pair{"{dir}", probe.exe_dir}, std::pair{"{bin}", probe.path_dir}}) {
      for (auto at = expected.find(mark); at != std::string::npos; at = expected.find(mark))
        expected.replace(at, 5, dir.string());
    }
    const fs::path report = probe.root / "report.txt";
    EXPECT_EQ(fs::exists(report) ? testing::read_file(report) : "(no report)", expected);
    // Each silent start wrote two ids: its own and its child's. Both have ended.
    const fs::path started = probe.root / "started.txt";
    std::istringstream ids(fs::exists(started) ? testing::read_file(started) : "");
    int count = 0;
    for (pid_t id; ids >> id; ++count) {
      if (testing::wait_for_end(id, left())) continue;
      ADD_FAILURE() << "process " << id << " still runs";
      ::kill(id, SIGKILL);
    }
    EXPECT_EQ(count, 2 * layout.silent_asks);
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
