#include "support/test_watchdog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "storage/file_io.h"
#include "support/bounded_wait.h"
#include "support/temp_data_home.h"
#include "util/child_process.h"

namespace pixorra::testing {
namespace {

namespace fs = std::filesystem;

// Probes: tests that hang or overrun on purpose, run only by the tests below,
// each in a child of this binary with a bound of a few seconds.

// Blocks forever, as a deadlock in the code a test calls would.
[[gnu::noinline]] void stuck_forever() {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  never.wait(lock, [] { return false; });
}

TEST(WatchdogProbe, DISABLED_HangsInTheCodeItCalls) {
  std::promise<void> started;
  std::thread([&started] {
    WaitingFor waiting("the probe's release");
    started.set_value();
    stuck_forever();
  }).detach();
  get_within(started.get_future(), "the waiting thread to start");
  stuck_forever();
}

TEST(WatchdogProbe, DISABLED_WaitsForACondition) {
  EXPECT_TRUE(eventually([] { return false; }, std::chrono::hours(1)));
}

TEST(WatchdogProbe, DISABLED_RunsPastTheBinarysBoundWithLeave) {
  allow_test_time(std::chrono::seconds(60));
  std::this_thread::sleep_for(std::chrono::seconds(3));
}

class HangingSetUp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { stuck_forever(); }
};

TEST_F(HangingSetUp, DISABLED_NeverRuns) {}

struct Run {
  int status;
  std::string errors;
};

// How long a hanging probe may take to be ended: its bound, the report (the
// stacks named by addr2line) and a loaded machine's delays.
constexpr std::chrono::seconds kEndedWithin{60};

// This binary run for the one test `probe`, each test bound to `bound` seconds.
Run run_probe(const std::string& probe, const std::string& bound) {
  TempDir dir;
  const fs::path errors = dir.path() / "errors.txt";
  const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  ScopedEnv bound_env("PIXORRA_TEST_BOUND", bound);
  auto child = util::spawn_child(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + probe},
      {util::ChildStream::null(), util::ChildStream::null(), util::ChildStream::descriptor(fd)});
  ::close(fd);
  if (!child) {
    ADD_FAILURE() << "the probe does not start: errno " << child.error();
    return {-1, {}};
  }
  const int status = status_of_child(*child, "the probe " + probe, kEndedWithin);
  return {status, storage::read_file(errors).value_or("")};
}

// The seconds the report says the step ran, from its line "<step> still runs after N s".
long ran_seconds(const std::string& errors, const std::string& step) {
  const std::string line = step + " still runs after ";
  const auto at = errors.find(line);
  return at == std::string::npos ? -1 : std::strtol(errors.c_str() + at + line.size(), nullptr, 10);
}

// A test that hangs ends the binary with status 1 once its bound has passed,
// naming it, the waits under way and where each thread stands, whatever part
// of the test hangs.
TEST(TestWatchdog, EndsAHangingTestNamingItAndWhatItWaitsFor) {
  struct Case {
    const char* probe;
    const char* step;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {"WatchdogProbe.DISABLED_HangsInTheCodeItCalls",
       "WatchdogProbe.DISABLED_HangsInTheCodeItCalls",
       {" s for the probe's release\n", ") is in no wait of the tests: it is stuck in the code they call\n",
        "[  FAILED  ] WatchdogProbe.DISABLED_HangsInTheCodeItCalls (ended by the watchdog after "}},
      {"WatchdogProbe.DISABLED_WaitsForACondition",
       "WatchdogProbe.DISABLED_WaitsForACondition",
       {" (the test's) has waited ", " s for the condition at test_watchdog_test.cpp:"}},
      {"HangingSetUp.DISABLED_NeverRuns", "the set-up of HangingSetUp", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probe);
    const auto run = run_probe(c.probe, "2");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << "wait status " << run.status;
    EXPECT_GE(ran_seconds(run.errors, std::string("[ WATCHDOG ] ") + c.step), 2) << run.errors;
    EXPECT_NE(run.errors.find("(its bound: 2 s); ending the test binary\n"), std::string::npos) << run.errors;
    for (const auto& line : c.reported)
      EXPECT_NE(run.errors.find(line), std::string::npos) << line << "\n" << run.errors;
  }
}

// The stack of the test's thread comes first and names the function it is stuck in.
TEST(TestWatchdog, ShowsTheTestThreadsStackFirst) {
  const auto run = run_probe("WatchdogProbe.DISABLED_HangsInTheCodeItCalls", "2");
  const auto stacks = run.errors.find("[ WATCHDOG ] Stacks of the ");
  ASSERT_NE(stacks, std::string::npos) << run.errors;
  const auto first = run.errors.find("\n  thread ", stacks);
  ASSERT_NE(first, std::string::npos) << run.errors;
  const std::string test_thread = run.errors.substr(first, run.errors.find("\n  thread ", first + 1) - first);
  EXPECT_NE(test_thread.find(" (the test's) "), std::string::npos) << test_thread;
  EXPECT_NE(test_thread.find("stuck_forever() at "), std::string::npos) << test_thread;
  EXPECT_NE(test_thread.find("WatchdogProbe_DISABLED_HangsInTheCodeItCalls_Test::TestBody() at "), std::string::npos)
      << test_thread;
  EXPECT_NE(test_thread.find("test_watchdog_test.cpp:"), std::string::npos) << test_thread;
}

// A test may claim more time than the binary's bound, and then runs to its end.
TEST(TestWatchdog, ATestAllowedMoreTimeRunsToItsEnd) {
  const auto run = run_probe("WatchdogProbe.DISABLED_RunsPastTheBinarysBoundWithLeave", "1");
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.errors;
  EXPECT_EQ(run.errors.find("WATCHDOG"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace pixorra::testing
