/*
 * Keeps a process-wide table of the waits under way and builds the bounded waits of the tests on
 * it. A WaitingFor adds its entry when constructed and removes it when destroyed, so an entry
 * lasts as long as the scope that waits, and waits_under_way copies the table under the same
 * mutex. Running out of time has two outcomes: eventually returns false and leaves the decision to
 * its caller, while give_up_waiting ends the process.
 */
#include "support/bounded_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/thread_state.h"

namespace pixorra::testing {
namespace {

// Every wait under way, by the order it began in.
struct Waits {
  std::mutex mutex;
  std::uint64_t next = 0;
  std::map<std::uint64_t, WaitUnderWay> under_way;
};

Waits& waits() {
  // Never destroyed: a thread may still wait while the process ends.
  static auto* all = new Waits;
  return *all;
}

}  // namespace

WaitingFor::WaitingFor(std::string what) {
  auto& all = waits();
  std::lock_guard lock(all.mutex);
  // The number is taken and the entry added under one lock, so the map's key order is also the
  // order in which the waits began.
  id_ = all.next++;
  all.under_way.emplace(id_, WaitUnderWay{current_thread_id(), std::move(what), std::chrono::steady_clock::now()});
}

WaitingFor::~WaitingFor() {
  auto& all = waits();
  std::lock_guard lock(all.mutex);
  all.under_way.erase(id_);
}

std::vector<WaitUnderWay> waits_under_way() {
  auto& all = waits();
  std::lock_guard lock(all.mutex);
  std::vector<WaitUnderWay> now;
  for (const auto& [id, wait] : all.under_way) now.push_back(wait);
  return now;
}

void give_up_waiting(std::string_view what, std::chrono::milliseconds waited) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "(no test)";
  ADD_FAILURE() << "still waiting after " << waited.count() << " ms for " << what;
  std::fprintf(stderr, "[  FAILED  ] %s: gave up waiting for %.*s; ending the test binary\n", name.c_str(),
               static_cast<int>(what.size()), what.data());
  // _Exit runs no destructors or exit handlers, which could block on the work still running, but
  // it flushes no streams either, so both are flushed by hand first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit, std::source_location where) {
  return eventually("the condition at " + std::filesystem::path(where.file_name()).filename().string() + ":" +
                        std::to_string(where.line()),
                    condition, limit);
}

bool eventually(std::string what, const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  WaitingFor waiting(std::move(what));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Looked at only after the condition failed, so the condition runs at least once, even with a
    // limit of zero.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int status_of_child(pid_t child, std::string_view what, std::chrono::milliseconds limit) {
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child runs. The call that returns the child's id also
  // reaps it and fills in the status.
  if (!eventually(
          std::string(what) + " (process " + std::to_string(child) + ") to end",
          [&] { return ::waitpid(child, &status, WNOHANG) == child; }, limit)) {
    ADD_FAILURE() << what << " still runs after " << limit.count() << " ms: killed";
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  return status;
}

}  // namespace pixorra::testing
