#include "support/test_watchdog.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bounded_wait.h"
#include "support/thread_stacks.h"
#include "support/thread_state.h"

namespace pixorra::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// How long the report may take to gather the stacks and name their frames.
constexpr std::chrono::milliseconds kStacksLimit{20'000};
// Past this the process ends even when the report itself hangs (SIGALRM).
constexpr unsigned kReportLimitSeconds = 60;

// The bound of every test of this binary, from PIXORRA_TEST_BOUND when set;
// none when that is 0.
std::optional<seconds> binary_bound() {
  const char* text = std::getenv("PIXORRA_TEST_BOUND");
  if (text == nullptr || *text == '\0') return kTestBound;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0) {
    std::fprintf(stderr, "PIXORRA_TEST_BOUND=%s is no number of seconds: the bound stays %lld s\n", text,
                 static_cast<long long>(kTestBound.count()));
    return kTestBound;
  }
  if (value == 0) return std::nullopt;
  return seconds(value);
}

long long whole_seconds(Clock::duration duration) {
  return std::chrono::duration_cast<seconds>(duration).count();
}

// What runs now (a test, or a step between tests), since when, and on which thread.
struct Step {
  std::string name;
  Clock::time_point started;
  std::optional<seconds> bound;
  pid_t thread = 0;
};

// Prints the overrun step, the waits under way and every thread's stack, and
// ends the process.
[[noreturn]] void end_overrun(const Step& step) {
  // The report reads /proc and starts addr2line; should that hang, this ends it.
  ::alarm(kReportLimitSeconds);
  std::fflush(stdout);
  const long long ran = whole_seconds(Clock::now() - step.started);
  std::fprintf(stderr, "\n[ WATCHDOG ] %s still runs after %lld s (its bound: %lld s); ending the test binary\n",
               step.name.c_str(), ran, static_cast<long long>(step.bound->count()));
  const auto waits = waits_under_way();
  const bool test_thread_waits =
      std::ranges::any_of(waits, [&](const WaitUnderWay& wait) { return wait.thread == step.thread; });
  std::fprintf(stderr, "[ WATCHDOG ] Waits under way:%s\n", waits.empty() ? " none" : "");
  for (const auto& wait : waits) {
    std::fprintf(stderr, "  thread %d%s has waited %lld s for %s\n", wait.thread,
                 wait.thread == step.thread ? " (the test's)" : "", whole_seconds(Clock::now() - wait.since),
                 wait.what.c_str());
  }
  if (!test_thread_waits) {
    std::fprintf(stderr, "  the test's thread (%d) is in no wait of the tests: it is stuck in the code they call\n",
                 step.thread);
  }
  std::fflush(stderr);

  auto stacks = thread_stacks(kStacksLimit);
  // The test's thread first, then those that wait on something named; threads
  // standing at the same frames (idle workers) are listed together.
  auto rank = [&](const ThreadStack& stack) {
    if (stack.thread == step.thread) return 0;
    return std::ranges::any_of(waits, [&](const WaitUnderWay& wait) { return wait.thread == stack.thread; }) ? 1 : 2;
  };
  std::ranges::stable_sort(stacks, {}, rank);
  std::vector<bool> printed(stacks.size(), false);
  std::fprintf(stderr, "[ WATCHDOG ] Stacks of the %zu threads besides the watchdog's:\n", stacks.size());
  for (std::size_t i = 0; i < stacks.size(); ++i) {
    if (printed[i]) continue;
    std::string threads = std::to_string(stacks[i].thread) + (stacks[i].thread == step.thread ? " (the test's)" : "");
    for (std::size_t j = i + 1; j < stacks.size(); ++j) {
      if (!printed[j] && !stacks[i].frames.empty() && stacks[j].frames == stacks[i].frames &&
          stacks[j].name == stacks[i].name) {
        threads += ", " + std::to_string(stacks[j].thread);
        printed[j] = true;
      }
    }
    std::fprintf(stderr, "  thread %s \"%s\" %s%s\n", threads.c_str(), stacks[i].name.c_str(), stacks[i].state.c_str(),
                 stacks[i].frames.empty() ? ": no stack (it blocks signals or did not answer)" : ":");
    for (std::size_t f = 0; f < stacks[i].frames.size(); ++f) {
      std::string frame = stacks[i].frames[f];
      for (auto at = frame.find('\n'); at != std::string::npos; at = frame.find('\n', at + 1)) {
        frame.insert(at + 1, "      ");
      }
      std::fprintf(stderr, "    #%zu %s\n", f, frame.c_str());
    }
  }
  std::fprintf(stderr, "[  FAILED  ] %s (ended by the watchdog after %lld s)\n", step.name.c_str(), ran);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

// The timer: one thread that sleeps until the current step's deadline.
class Watch {
 public:
  static Watch& instance() {
    // Never destroyed: the thread keeps watching while the process ends.
    static auto* watch = new Watch;
    return *watch;
  }

  void begin(std::string name) {
    {
      std::lock_guard lock(mutex_);
      step_ = {std::move(name), Clock::now(), bound_, current_thread_id()};
      if (!started_ && step_.bound) {
        started_ = true;
        std::thread([this] { watch(); }).detach();
      }
    }
    changed_.notify_all();
  }

  void allow(seconds bound) {
    {
      std::lock_guard lock(mutex_);
      if (bound_) step_.bound = std::max(*step_.bound, bound);
    }
    changed_.notify_all();
  }

 private:
  Watch() : bound_(binary_bound()) {}

  void watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto deadline = step_.started + *step_.bound;
      if (Clock::now() >= deadline) end_overrun(step_);
      changed_.wait_until(lock, deadline);
    }
  }

  const std::optional<seconds> bound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Step step_;
  bool started_ = false;
};

std::string full_name(const ::testing::TestInfo& test) {
  return std::string(test.test_suite_name()) + "." + test.name();
}

}  // namespace

void allow_test_time(seconds bound) {
  Watch::instance().allow(bound);
}

TestWatchdog::TestWatchdog() {
  Watch::instance();
}

void TestWatchdog::OnTestProgramStart(const ::testing::UnitTest&) {
  Watch::instance().begin("the start of the test binary");
}

void TestWatchdog::OnTestSuiteStart(const ::testing::TestSuite& suite) {
  Watch::instance().begin(std::string("the set-up of ") + suite.name());
}

void TestWatchdog::OnTestStart(const ::testing::TestInfo& test) {
  Watch::instance().begin(full_name(test));
}

void TestWatchdog::OnTestEnd(const ::testing::TestInfo& test) {
  Watch::instance().begin("what follows " + full_name(test));
}

void TestWatchdog::OnTestSuiteEnd(const ::testing::TestSuite& suite) {
  Watch::instance().begin(std::string("what follows ") + suite.name());
}

void TestWatchdog::OnTestProgramEnd(const ::testing::UnitTest&) {
  Watch::instance().begin("the end of the test binary");
}

}  // namespace pixorra::testing
