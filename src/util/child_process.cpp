#include "util/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace pixorra::util {
namespace {

// Everything the child needs, prepared before the fork: between the fork and
// the exec only async-signal-safe calls are made, since other threads may hold
// locks (the allocator's among them) that the child would wait on for ever.
struct ChildPlan {
  std::vector<char*> argv;
  std::vector<std::string> candidates;  // the files to try, in order
  ChildStreams streams;
  std::optional<mode_t> file_mask;
  ChildEnd end = ChildEnd::Free;
  pid_t parent = 0;
  sigset_t signal_mask{};  // the starting thread's own
  int report_fd = -1;      // where the child writes the errno of a failed start
  int max_fd = 0;
};

// The files that starting `name` tries, as execvp does: a name holding "/" as
// it is, else that name in each folder of PATH (an empty entry: the current folder).
std::vector<std::string> exec_candidates(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* variable = std::getenv("PATH");
  const std::string folders = variable != nullptr ? variable : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    candidates.push_back(folder.empty() ? name : folder + "/" + name);
    start = end + 1;
  }
  return candidates;
}

int connect_stream(const ChildStream& stream, int target) {
  switch (stream.kind) {
    case ChildStream::Kind::Inherit: return 0;
    case ChildStream::Kind::Null: {
      int fd = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (fd < 0) return errno;
      if (fd == target) return 0;
      int error = ::dup2(fd, target) < 0 ? errno : 0;
      ::close(fd);
      return error;
    }
    case ChildStream::Kind::Descriptor:
      // dup2 onto itself would keep the close-on-exec flag.
      if (stream.fd == target) return ::fcntl(target, F_SETFD, 0) < 0 ? errno : 0;
      return ::dup2(stream.fd, target) < 0 ? errno : 0;
  }
  return EINVAL;
}

// Closes every descriptor from `first` to `last`, both included.
void close_between(unsigned first, unsigned last, int max_fd) {
  if (first > last || ::close_range(first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(max_fd); ++fd) ::close(static_cast<int>(fd));
}

int prepare_child(const ChildPlan& plan) {
  if (plan.end == ChildEnd::WithTheThread) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return errno;
    // The starter may have gone before the signal was asked for: then it never comes.
    if (::getppid() != plan.parent) return ECHILD;
  }
  // The handlers are the parent's: until the exec, a signal runs the default action.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL)
      continue;
    action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
  }
  if (::sigprocmask(SIG_SETMASK, &plan.signal_mask, nullptr) != 0) return errno;
  if (plan.file_mask) ::umask(*plan.file_mask);
  const std::pair<const ChildStream*, int> streams[] = {
      {&plan.streams.in, STDIN_FILENO}, {&plan.streams.out, STDOUT_FILENO}, {&plan.streams.err, STDERR_FILENO}};
  for (auto [stream, target] : streams) {
    if (int error = connect_stream(*stream, target); error != 0) return error;
  }
  // Last, after the streams have been put in place from their descriptors;
  // the report stays open until the exec closes it.
  const auto report = static_cast<unsigned>(plan.report_fd);
  close_between(STDERR_FILENO + 1, report - 1, plan.max_fd);
  close_between(report + 1, ~0U, plan.max_fd);
  return 0;
}

[[noreturn]] void become_child(const ChildPlan& plan) {
  int error = prepare_child(plan);
  if (error == 0) {
    bool denied = false;
    error = ENOENT;
    for (const auto& candidate : plan.candidates) {
      ::execve(candidate.c_str(), plan.argv.data(), environ);
      error = errno;
      if (error == EACCES) {
        denied = true;
      } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
        break;
      }
    }
    if (denied && (error == ENOENT || error == ENOTDIR)) error = EACCES;
  }
  while (::write(plan.report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

std::expected<pid_t, int> spawn_child(const std::vector<std::string>& arguments, const ChildStreams& streams,
                                      std::optional<mode_t> file_mask, ChildEnd end) {
  if (arguments.empty()) return std::unexpected(EINVAL);
  ChildPlan plan;
  plan.argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return std::unexpected(EINVAL);
    plan.argv.push_back(const_cast<char*>(argument.c_str()));
  }
  plan.argv.push_back(nullptr);
  plan.candidates = exec_candidates(arguments[0]);
  plan.streams = streams;
  plan.file_mask = file_mask;
  plan.end = end;
  plan.parent = ::getpid();
  struct rlimit limit {};
  plan.max_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536
                    ? static_cast<int>(limit.rlim_cur)
                    : 65536;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
  // Above the standard streams, which the child replaces.
  for (int& fd : report) {
    if (fd > STDERR_FILENO) continue;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    ::close(fd);
    if (moved < 0) {
      ::close(report[0] == fd ? report[1] : report[0]);
      return std::unexpected(error);
    }
    fd = moved;
  }
  plan.report_fd = report[1];

  // No signal handler of ours may run in the child before its exec.
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &plan.signal_mask);
  pid_t pid = ::_Fork();
  if (pid == 0) become_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &plan.signal_mask, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected(fork_error);
  }

  // The report closes unread when the exec succeeds.
  int error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got != static_cast<ssize_t>(sizeof error)) return pid;
  (void)wait_child(pid);
  return std::unexpected(error);
}

std::expected<int, int> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status;
}

}  // namespace pixorra::util
