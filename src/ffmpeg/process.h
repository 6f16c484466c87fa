#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.h"

namespace pixorra::ffmpeg {

// How a finished child process ended, with everything it wrote.
struct ProcessOutput {
  bool exited = false;     // false: ended by a signal
  bool timed_out = false;  // stopped at its time limit (not exited)
  int exit_code = -1;
  std::string standard_output;
  std::string standard_error;

  bool succeeded() const { return exited && exit_code == 0; }
};

// Runs `program` with `arguments` (never through a shell) and waits for it.
// The child reads an empty standard input; both output streams are captured;
// it inherits no other descriptor and is killed when the program ends. A
// program without a "/" is looked up on PATH.
// A process that cannot be started or waited for is Io; an argument holding a
// NUL (which would cut it short) is refused before anything starts.
// With `time_limit`, a program still running when it has passed is killed
// together with every process it started, and reaped: timed_out, with what it
// wrote until then.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& arguments,
                                  std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

}  // namespace pixorra::ffmpeg
