#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <future>
#include <string_view>

namespace pixorra::testing {

// How long a test waits for anything before it gives up: far beyond what a
// loaded machine needs, far below the run's time-out, so a wait that never
// ends fails with its own message instead of hanging the run.
inline constexpr std::chrono::seconds kWaitLimit{120};

// Fails the current test with `what` it waited for and ends the process: the
// work it waited on still runs and holds the test's objects, so nothing after
// it could run safely.
[[noreturn]] void give_up_waiting(std::string_view what, std::chrono::milliseconds waited);

// The value of `future` (a std::future or std::shared_future); gives up when
// it is not ready within `limit`.
template <typename Future>
decltype(auto) get_within(Future&& future, std::string_view what, std::chrono::milliseconds limit = kWaitLimit) {
  if (future.wait_for(limit) != std::future_status::ready) give_up_waiting(what, limit);
  return future.get();
}

// Whether `condition` came true within `limit`, looked at every millisecond:
// for a state no signal announces (where another thread waits, a file).
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit);

// The wait status of the child process `child` once it has ended. A child
// still running after `limit` fails the test (naming `what` it is) and is
// killed.
int status_of_child(pid_t child, std::string_view what, std::chrono::milliseconds limit = kWaitLimit);

}  // namespace pixorra::testing
