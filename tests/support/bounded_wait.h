#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace pixorra::testing {

// How long a test waits for anything before it gives up: far beyond what a
// loaded machine needs, far below the run's time-out, so a wait that never
// ends fails with its own message instead of hanging the run.
inline constexpr std::chrono::seconds kWaitLimit{120};

// Names what the calling thread waits for while it lives. A test that runs
// past its bound (test_watchdog.h) reports every wait under way, so a hang
// says what it hangs on.
class WaitingFor {
 public:
  explicit WaitingFor(std::string what);
  WaitingFor(const WaitingFor&) = delete;
  WaitingFor& operator=(const WaitingFor&) = delete;
  ~WaitingFor();

 private:
  std::uint64_t id_;
};

// One wait under way: the thread (its kernel id), what for, since when.
struct WaitUnderWay {
  pid_t thread;
  std::string what;
  std::chrono::steady_clock::time_point since;
};

// The waits under way now, in the order they began.
std::vector<WaitUnderWay> waits_under_way();

// Fails the current test with `what` it waited for and ends the process: the
// work it waited on still runs and holds the test's objects, so nothing after
// it could run safely.
[[noreturn]] void give_up_waiting(std::string_view what, std::chrono::milliseconds waited);

// The value of `future` (a std::future or std::shared_future); gives up when
// it is not ready within `limit`.
template <typename Future>
decltype(auto) get_within(Future&& future, std::string_view what, std::chrono::milliseconds limit = kWaitLimit) {
  {
    WaitingFor waiting{std::string(what)};
    if (future.wait_for(limit) != std::future_status::ready) give_up_waiting(what, limit);
  }
  return future.get();
}

// Whether `condition` came true within `limit`, looked at every millisecond:
// for a state no signal announces (where another thread waits, a file). The
// wait is named by where it is called from.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit,
                std::source_location where = std::source_location::current());
// The same, the wait named `what`.
bool eventually(std::string what, const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit);

// The wait status of the child process `child` once it has ended. A child
// still running after `limit` fails the test (naming `what` it is) and is
// killed.
int status_of_child(pid_t child, std::string_view what, std::chrono::milliseconds limit = kWaitLimit);

}  // namespace pixorra::testing
