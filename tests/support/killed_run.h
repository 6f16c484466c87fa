#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_data_home.h"

// The program killed part-way (kill -9) while it works: the work runs in a
// helper process (helpers/killed_worker.cpp) with the test's data folder, and
// is killed once it stands where the test wants it.
namespace pixorra::testing {

// Waits up to `limit` for the process `pid` to end and reaps it when it is a
// child of ours: its wait status (0 when it was not ours), or none when it
// still runs.
std::optional<int> wait_for_end(pid_t pid, std::chrono::milliseconds limit);

// An ffmpeg first on the worker's PATH that runs the real one and then, for a
// run whose command line holds `stop_at`, reports its process id and waits to
// be killed: the program is certainly inside that run when it is killed.
class StoppingFfmpeg {
 public:
  explicit StoppingFfmpeg(std::string stop_at);
  StoppingFfmpeg(const StoppingFfmpeg&) = delete;
  StoppingFfmpeg& operator=(const StoppingFfmpeg&) = delete;

  // The NAME=VALUE settings that put it in the worker's way.
  std::vector<std::string> environment() const;
  // Waits (bounded) until a run stands at the stop: the id of the waiting ffmpeg.
  std::optional<pid_t> wait_for_stop();

 private:
  TempDir dir_;
  std::string stop_at_;
  int report_fd_ = -1;
};

// The worker, started with `arguments` (NAME=VALUE settings first), as the
// test's child; the test becomes the reaper of what it leaves behind (a child
// subreaper), so it can wait for those too. Whatever still runs at the end is
// killed.
class KilledWorker {
 public:
  explicit KilledWorker(const std::vector<std::string>& arguments);
  KilledWorker(const KilledWorker&) = delete;
  KilledWorker& operator=(const KilledWorker&) = delete;
  ~KilledWorker();

  // SIGKILL, as the user's kill -9, and the worker reaped.
  void kill();
  // Whether `child`, started by the worker, ended within `limit` of the kill.
  bool ended_within(pid_t child, std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::vector<pid_t> leftovers_;
  bool was_subreaper_ = false;
};

}  // namespace pixorra::testing
