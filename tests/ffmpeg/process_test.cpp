#include "ffmpeg/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <string>

#include "support/bounded_wait.h"
#include "support/killed_run.h"

namespace pixorra::ffmpeg {
namespace {

TEST(RunProcess, PassesArgumentsVerbatimWithoutAShell) {
  const std::vector<std::string> args{"%s|", "a b", "'quoted'", "$(echo injected)", "; rm -rf x", "*", ""};
  auto run = run_process("printf", args);
  ASSERT_TRUE(run) << run.error().display();
  EXPECT_TRUE(run->succeeded());
  EXPECT_EQ(run->standard_output, "a b|'quoted'|$(echo injected)|; rm -rf x|*||");
}

TEST(RunProcess, CapturesBothStreamsAndTheExitCode) {
  auto run = run_process("sh", {"-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->standard_output, "out\n");
  EXPECT_EQ(run->standard_error, "err\n");
  EXPECT_TRUE(run->exited);
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_FALSE(run->succeeded());
}

TEST(RunProcess, ChildReadsAnEmptyStandardInput) {
  // cat would wait forever on an inherited terminal or pipe.
  auto run = run_process("cat", {});
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->succeeded());
  EXPECT_EQ(run->standard_output, "");
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotBlock) {
  auto run = run_process("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->standard_output.size(), 300000u);
  EXPECT_EQ(run->standard_error.size(), 300000u);
}

TEST(RunProcess, SignalEndIsNotSuccess) {
  auto run = run_process("sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->exited);
  EXPECT_FALSE(run->succeeded());
}

TEST(RunProcess, MissingProgramIsAnIoError) {
  for (const std::string program : {"/nonexistent/program", "pixorra-no-such-program"}) {
    auto run = run_process(program, {});
    ASSERT_FALSE(run) << program;
    EXPECT_EQ(run.error().kind(), ErrorKind::Io);
    EXPECT_EQ(run.error().display(), "IO error: No such file or directory (os error 2)");
  }
}

TEST(RunProcess, ArgumentHoldingANulIsRefusedNotCut) {
  auto run = run_process("printf", {std::string("kept\0dropped", 12)});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind(), ErrorKind::Other);
  EXPECT_EQ(run.error().display(), "Invalid argument (NUL characters are not allowed): \"kept\\0dropped\"");
}

// A program that outruns its time limit is killed with what it started and
// reaped; what it wrote until then is kept. One that stops writing but goes on
// running is stopped too; one that ends in time keeps its own exit.
TEST(RunProcess, AProgramPastItsTimeLimitIsStoppedWithItsChildren) {
  struct Case {
    const char* name;
    const char* script;
    bool stopped;
  };
  const Case cases[] = {
      {"never ends", "sleep 600 & echo $!; wait", true},
      {"closes its output and runs on", "sleep 600 >/dev/null 2>&1 & echo $!; exec >/dev/null 2>&1; wait", true},
      {"ends in time", "sleep 600 & echo $!; kill $!; exit 4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto running = std::async(std::launch::async, [&] {
      return run_process("sh", {"-c", c.script}, std::chrono::milliseconds(300));
    });
    auto run = testing::get_within(running, "run_process past its time limit", std::chrono::seconds(60));
    ASSERT_TRUE(run) << run.error().display();
    EXPECT_EQ(run->timed_out, c.stopped);
    EXPECT_EQ(run->exited, !c.stopped);
    EXPECT_EQ(run->exit_code, c.stopped ? -1 : 4);
    EXPECT_FALSE(run->succeeded());
    const pid_t child = static_cast<pid_t>(std::stol(run->standard_output));
    EXPECT_TRUE(testing::wait_for_end(child, std::chrono::seconds(20))) << "its child still runs";
    ::kill(child, SIGKILL);
  }
}

// kill -9 while ffmpeg runs: ffmpeg ends with the program instead of going on.
TEST(RunProcess, TheChildEndsWithAKilledProgram) {
  EXPECT_TRUE(testing::killed_during_ffmpeg({"run", "ffmpeg", "-hide_banner", "-version"}, "-hide_banner"));
}

}  // namespace
}  // namespace pixorra::ffmpeg
