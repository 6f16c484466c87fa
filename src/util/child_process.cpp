#include "util/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

extern char** environ;

namespace pixorra::util {
namespace {

// Everything the child needs, prepared before it starts. The child shares
// our memory until its exec (as posix_spawn's does: copying a large process's
// page tables for every ffmpeg run would cost far more than the run's start),
// so it only reads this plan and makes async-signal-safe calls; the one thing
// it writes is `error`, while the starting thread waits.
struct ChildPlan {
  std::vector<char*> argv;
  std::vector<std::string> candidates;  // the files to try, in order
  ChildStreams streams;
  std::optional<mode_t> file_mask;
  ChildEnd end = ChildEnd::Free;
  ChildGroup group = ChildGroup::Ours;
  pid_t parent = 0;
  sigset_t signal_mask{};  // the starting thread's own
  int max_fd = 0;
  int error = 0;  // why the child could not start, written by the child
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

int prepare_child(const ChildPlan& plan) {
  if (plan.end == ChildEnd::WithTheThread) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return errno;
    // The starter may have gone before the signal was asked for: then it never comes.
    if (::getppid() != plan.parent) return ECHILD;
  }
  if (plan.group == ChildGroup::Own && ::setpgid(0, 0) != 0) return errno;
  // The handlers are the parent's, and would run on its memory: until the
  // exec, a signal runs the default action.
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
  // Last, after the streams have been put in place from their descriptors.
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
    for (int fd = STDERR_FILENO + 1; fd < plan.max_fd; ++fd) ::close(fd);
  }
  return 0;
}

int become_child(void* argument) {
  auto& plan = *static_cast<ChildPlan*>(argument);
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
  plan.error = error;
  ::_exit(127);
}

}  // namespace

std::expected<pid_t, int> spawn_child(const std::vector<std::string>& arguments, const ChildStreams& streams,
                                      std::optional<mode_t> file_mask, ChildEnd end, ChildGroup group) {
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
  plan.group = group;
  plan.parent = ::getpid();
  struct rlimit limit {};
  plan.max_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536
                    ? static_cast<int>(limit.rlim_cur)
                    : 65536;

  // The child's stack; what it runs needs little, execve's arguments being ours.
  constexpr std::size_t kStackSize = 256 * 1024;
  auto stack = std::make_unique_for_overwrite<char[]>(kStackSize);

  // No signal handler of ours may run in the child before its exec.
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &plan.signal_mask);
  // Returns once the child has called exec or ended.
  pid_t pid = ::clone(become_child, stack.get() + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &plan.signal_mask, nullptr);
  if (pid < 0) return std::unexpected(clone_error);
  if (plan.error == 0) return pid;
  (void)wait_child(pid);
  return std::unexpected(plan.error);
}

std::expected<int, int> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status;
}

}  // namespace pixorra::util
