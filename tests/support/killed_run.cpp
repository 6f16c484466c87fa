#include "support/killed_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "support/bounded_wait.h"
#include "support/temp_data_home.h"
#include "util/child_process.h"

namespace pixorra::testing {
namespace fs = std::filesystem;
namespace {

// An ffmpeg first on the worker's PATH that runs the real one and then, for a
// run whose command line holds `stop_at`, reports its process id and waits to
// be killed: the program is certainly inside that run when it is killed.
class StoppingFfmpeg {
 public:
  explicit StoppingFfmpeg(std::string stop_at);
  StoppingFfmpeg(const StoppingFfmpeg&) = delete;
  StoppingFfmpeg& operator=(const StoppingFfmpeg&) = delete;
  ~StoppingFfmpeg() {
    if (report_fd_ >= 0) ::close(report_fd_);
  }

  // The NAME=VALUE settings that put it in the worker's way.
  std::vector<std::string> environment() const;
  // Waits (up to 120 s) until a run stands at the stop: the id of the
  // waiting ffmpeg, or none.
  std::optional<pid_t> wait_for_stop();

 private:
  TempDir dir_;
  std::string stop_at_;
  int report_fd_ = -1;
};

}  // namespace

std::optional<int> wait_for_end(pid_t pid, std::chrono::milliseconds limit) {
  WaitingFor waiting("process " + std::to_string(pid) + " to end");
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return 0;  // gone and reaped already
  pollfd ready{fd, POLLIN, 0};
  int polled;
  while ((polled = ::poll(&ready, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (polled == 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 0;
  return status;
}

StoppingFfmpeg::StoppingFfmpeg(std::string stop_at) : stop_at_(std::move(stop_at)) {
  const fs::path fifo = dir_.path() / "stopped";
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Open for both ends: a writer never waits, a reader never sees the end.
  report_fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(report_fd_, 0);
  std::ofstream(dir_.path() / "ffmpeg") << "#!/bin/sh\n"
                                           "/usr/bin/ffmpeg \"$@\"; status=$?\n"
                                           "case \"$*\" in *\"$PIXORRA_STOP_AT\"*) ;; *) exit $status ;; esac\n"
                                           "echo $$ > \"$PIXORRA_STOP_REPORT\"\n"
                                           "exec sleep 600\n";
  fs::permissions(dir_.path() / "ffmpeg", fs::perms::owner_all);
}

std::vector<std::string> StoppingFfmpeg::environment() const {
  const char* path = std::getenv("PATH");
  return {"PATH=" + dir_.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
          "PIXORRA_STOP_AT=" + stop_at_, "PIXORRA_STOP_REPORT=" + (dir_.path() / "stopped").string()};
}

std::optional<pid_t> StoppingFfmpeg::wait_for_stop() {
  WaitingFor waiting("an ffmpeg run holding \"" + stop_at_ + "\" to stop");
  pollfd ready{report_fd_, POLLIN, 0};
  int polled;
  while ((polled = ::poll(&ready, 1, 120'000)) < 0 && errno == EINTR) {
  }
  if (polled <= 0) return std::nullopt;
  char line[32] = {};
  if (::read(report_fd_, line, sizeof line - 1) <= 0) return std::nullopt;
  return static_cast<pid_t>(std::atoi(line));
}

KilledWorker::KilledWorker(const std::vector<std::string>& arguments) {
  int subreaper = 0;
  ::prctl(PR_GET_CHILD_SUBREAPER, &subreaper);
  was_subreaper_ = subreaper != 0;
  EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::vector<std::string> command{PIXORRA_KILLED_WORKER};
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto pid = util::spawn_child(command,
                               {util::ChildStream::null(), util::ChildStream::inherit(), util::ChildStream::inherit()});
  EXPECT_TRUE(pid) << "the worker does not start: errno " << pid.error();
  if (pid) pid_ = *pid;
}

void KilledWorker::kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  (void)util::wait_child(pid_);
  pid_ = -1;
}

bool KilledWorker::ended_within(pid_t child, std::chrono::milliseconds limit) {
  if (wait_for_end(child, limit)) return true;
  leftovers_.push_back(child);
  return false;
}

::testing::AssertionResult killed_during_ffmpeg(const std::vector<std::string>& work, const std::string& stop_at) {
  StoppingFfmpeg ffmpeg(stop_at);
  auto arguments = ffmpeg.environment();
  arguments.insert(arguments.end(), work.begin(), work.end());
  KilledWorker worker(arguments);
  auto stopped = ffmpeg.wait_for_stop();
  if (!stopped) return ::testing::AssertionFailure() << "no ffmpeg run holding \"" << stop_at << "\" within 120 s";
  worker.kill();
  if (!worker.ended_within(*stopped, std::chrono::seconds(20)))
    return ::testing::AssertionFailure() << "ffmpeg still runs 20 s after the program was killed";
  return ::testing::AssertionSuccess();
}

KilledWorker::~KilledWorker() {
  kill();
  for (pid_t child : leftovers_) {
    ::kill(child, SIGKILL);
    (void)wait_for_end(child, std::chrono::seconds(10));
  }
  if (!was_subreaper_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace pixorra::testing
