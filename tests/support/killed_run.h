#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The program killed part-way (kill -9) while it works: the work runs in a
// helper process (helpers/killed_worker.cpp) with the test's data folder, and
// is killed once it stands where the test wants it.
namespace pixorra::testing {

// Waits up to `limit` for the process `pid` to end and reaps it when it is a
// child of ours: its wait status (0 when it was not ours), or none when it
// still runs.
std::optional<int> wait_for_end(pid_t pid, std::chrono::milliseconds limit);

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

// Runs `work` (the worker's arguments) with an ffmpeg first on its PATH that
// runs the real one and then, for a run whose command line holds `stop_at`,
// reports and waits: the worker is killed while certainly inside that run.
// Success when that ffmpeg ended with it (within 20 s).
::testing::AssertionResult killed_during_ffmpeg(const std::vector<std::string>& work, const std::string& stop_at);

}  // namespace pixorra::testing
