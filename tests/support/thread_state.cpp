/*
 * Tells from the kernel's per-thread files under /proc whether a thread of this process sleeps in
 * a futex call, either once or by asking repeatedly until a limit passes.
 */
#include "support/thread_state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/bounded_wait.h"

namespace pixorra::testing {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sleeping ("S" in stat) inside the futex system call (the first number of
// "syscall" while the thread is in one).
bool blocked_in_futex(pid_t thread_id) {
  const std::string task = "/proc/self/task/" + std::to_string(thread_id) + "/";
  const std::string stat = read_all(task + "stat");
  // The thread's name may itself hold ") ", as in "12 (a) b) S 1", so the last match ends it. A
  // thread that is gone reads as empty text and gives false.
  const auto name_end = stat.rfind(") ");
  if (name_end == std::string::npos || stat.compare(name_end + 2, 1, "S") != 0) return false;
  const std::string call = read_all(task + "syscall");
  // The space keeps a longer number that begins with the same digits from matching.
  return call.starts_with(std::to_string(SYS_futex) + " ");
}

}  // namespace

pid_t current_thread_id() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool is_blocked(pid_t thread_id) {
  return blocked_in_futex(thread_id);
}

bool wait_until_blocked(pid_t thread_id, std::chrono::milliseconds limit) {
  return eventually(
      "thread " + std::to_string(thread_id) + " to block in a futex wait", [&] { return blocked_in_futex(thread_id); },
      limit);
}

}  // namespace pixorra::testing
