#pragma once

#include <gtest/gtest.h>

#include <chrono>

namespace pixorra::testing {

// How long one test may run, its fixture's set-up and tear-down included:
// above the slowest case on a loaded machine, above kWaitLimit (so a bounded
// wait gives up first, with its own message), and far below ctest's time-out
// for a whole binary. PIXORRA_TEST_BOUND=<seconds> in the environment sets
// another for every test of the binary (0: none, for a debugger).
inline constexpr std::chrono::seconds kTestBound{180};

// Lets the current test run for up to `bound` from its start: for a test
// that rightly runs longer than the binary's bound.
void allow_test_time(std::chrono::seconds bound);

// Times each test of the binary (and the steps between: a suite's set-up and
// tear-down, the binary's start and end) on a thread of its own. When one
// runs past its bound it prints the test's full name, how long it ran, the
// waits under way (bounded_wait.h) and the stack of every thread, and ends
// the process with status 1: ctest reports the hang at once, by name. The
// tests' main installs it before any other listener, so that their work at a
// test's start and end counts for that test.
class TestWatchdog : public ::testing::EmptyTestEventListener {
 public:
  TestWatchdog();

  void OnTestProgramStart(const ::testing::UnitTest&) override;
  void OnTestSuiteStart(const ::testing::TestSuite& suite) override;
  void OnTestStart(const ::testing::TestInfo& test) override;
  void OnTestEnd(const ::testing::TestInfo& test) override;
  void OnTestSuiteEnd(const ::testing::TestSuite& suite) override;
  void OnTestProgramEnd(const ::testing::UnitTest&) override;
};

}  // namespace pixorra::testing
