#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace pixorra::testing {

// One thread of this process as it stood when asked.
struct ThreadStack {
  pid_t thread;
  std::string name;   // as the kernel knows it
  std::string state;  // the kernel's state letter and, when sleeping, where it sleeps
  // Innermost first, each "function at file:line" (or its module and offset
  // where that is all there is), followed by a line "  (inlined by) ..." for
  // each function it was inlined into; empty when the thread did not answer.
  std::vector<std::string> frames;
};

// The stacks of every thread of this process but the caller's. Each thread is
// interrupted by a signal and records its own frames; one that does not answer
// within `limit` (it blocks the signal) is listed without them. The frames are
// named by addr2line when it is installed, else by their module and offset.
std::vector<ThreadStack> thread_stacks(std::chrono::milliseconds limit);

}  // namespace pixorra::testing
