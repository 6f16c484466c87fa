#include "support/bounded_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace pixorra::testing {

void give_up_waiting(std::string_view what, std::chrono::milliseconds waited) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "(no test)";
  ADD_FAILURE() << "still waiting after " << waited.count() << " ms for " << what;
  std::fprintf(stderr, "[  FAILED  ] %s: gave up waiting for %.*s; ending the test binary\n", name.c_str(),
               static_cast<int>(what.size()), what.data());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int status_of_child(pid_t child, std::string_view what, std::chrono::milliseconds limit) {
  int status = 0;
  if (!eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, limit)) {
    ADD_FAILURE() << what << " still runs after " << limit.count() << " ms: killed";
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  return status;
}

}  // namespace pixorra::testing
