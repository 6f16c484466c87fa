#include "ffmpeg/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>
#include <utility>

#include "error/conversions.h"
#include "error/debug_literal.h"
#include "storage/unique_fd.h"
#include "util/child_process.h"
#include "util/text.h"

namespace pixorra::ffmpeg {
namespace {

using storage::UniqueFd;
using Clock = std::chrono::steady_clock;
// A run without a time limit waits for ever.
constexpr Clock::time_point kNever = Clock::time_point::max();

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Close-on-exec, so that concurrent spawns on other threads never inherit them.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(io_error_from_errno(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads both pipes to their end, or until `deadline`: answers whether they
// ended. Draining them together keeps a child that fills one of them from
// blocking forever.
Result<bool> drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err, Clock::time_point deadline) {
  char buffer[16384];
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    int timeout = -1;
    if (deadline != kNever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      return fail(io_error_from_errno(errno));
    }
    std::pair<UniqueFd*, std::string*> streams[2] = {{&out_fd, &out}, {&err_fd, &err}};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(io_error_from_errno(errno));
      if (n == 0) {
        streams[i].first->reset();
        continue;
      }
      streams[i].second->append(buffer, static_cast<std::size_t>(n));
    }
  }
  return true;
}

// The child's wait status once it has ended and been reaped; none when it
// still runs at `deadline` (it is not reaped then, so its id stays its own).
Result<std::optional<int>> wait_until(pid_t pid, Clock::time_point deadline) {
  if (deadline == kNever) {
    auto status = util::wait_child(pid);
    if (!status) return fail(io_error_from_errno(status.error()));
    return *status;
  }
  for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return status;
    if (ended < 0 && errno != EINTR) return fail(io_error_from_errno(errno));
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& arguments,
                                  std::optional<std::chrono::milliseconds> time_limit) {
  Pipe out = TRY(make_pipe());
  Pipe err = TRY(make_pipe());

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  for (const auto& argument : argv) {
    if (argument.find('\0') != std::string::npos)
      return fail(AppError::other("Invalid argument (NUL characters are not allowed): " +
                                  debug_literal(util::utf8_lossy(argument))));
  }
  // Waited for on this thread, so it ends with the program: a killed program
  // leaves no encode running on. With a time limit it leads a process group of
  // its own, so that what it starts can be stopped with it.
  auto pid = util::spawn_child(argv,
                               {util::ChildStream::null(), util::ChildStream::descriptor(out.write_end.get()),
                                util::ChildStream::descriptor(err.write_end.get())},
                               std::nullopt, util::ChildEnd::WithTheThread,
                               time_limit ? util::ChildGroup::Own : util::ChildGroup::Ours);
  if (!pid) return fail(io_error_from_errno(pid.error()));
  out.write_end.reset();
  err.write_end.reset();
  const Clock::time_point deadline = time_limit ? Clock::now() + *time_limit : kNever;

  ProcessOutput result;
  auto drained = drain(out.read_end, err.read_end, result.standard_output, result.standard_error, deadline);
  // Always reap the child, even when reading failed; closed pipes keep it from
  // blocking on a full one meanwhile.
  out.read_end.reset();
  err.read_end.reset();
  std::optional<int> status;
  if (!drained || *drained) status = TRY(wait_until(*pid, deadline));
  if (!status) {
    // Past its time limit: the child, not yet reaped, still leads its group.
    ::kill(-*pid, SIGKILL);
    status = TRY(wait_until(*pid, kNever));
    result.timed_out = true;
  }
  if (!drained) return fail(drained.error());

  result.exited = !result.timed_out && WIFEXITED(*status);
  result.exit_code = result.exited ? WEXITSTATUS(*status) : -1;
  return result;
}

}  // namespace pixorra::ffmpeg
