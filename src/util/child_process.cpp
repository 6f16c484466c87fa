#include "util/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace pixorra::util {
namespace {

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  int connect(const ChildStream& stream, int target) {
    switch (stream.kind) {
      case ChildStream::Kind::Inherit: return 0;
      case ChildStream::Kind::Null:
        return ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null",
                                                  target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
      case ChildStream::Kind::Descriptor: return ::posix_spawn_file_actions_adddup2(&actions_, stream.fd, target);
    }
    return EINVAL;
  }
  // Last, after the streams have been put in place from their descriptors.
  int close_the_rest() { return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1); }

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

}  // namespace

std::expected<pid_t, int> spawn_child(const std::vector<std::string>& arguments, const ChildStreams& streams,
                                      std::optional<mode_t> file_mask) {
  if (arguments.empty()) return std::unexpected(EINVAL);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return std::unexpected(EINVAL);
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  SpawnActions actions;
  if (!actions.ok()) return std::unexpected(ENOMEM);
  for (auto [stream, target] : {std::pair{streams.in, STDIN_FILENO}, std::pair{streams.out, STDOUT_FILENO},
                                std::pair{streams.err, STDERR_FILENO}}) {
    if (int error = actions.connect(stream, target); error != 0) return std::unexpected(error);
  }
  if (int error = actions.close_the_rest(); error != 0) return std::unexpected(error);

  pid_t pid = -1;
  auto spawn = [&] { return ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ); };
  int error = 0;
  if (!file_mask) {
    error = spawn();
  } else {
    // The mask is the process's, shared by all its threads: it is changed on a
    // thread that first takes a private copy of it, and the child, started from
    // there, inherits that copy. Should that fail, the child keeps ours.
    try {
      std::thread([&] {
        if (::unshare(CLONE_FS) == 0) ::umask(*file_mask);
        error = spawn();
      }).join();
    } catch (const std::system_error&) {
      error = spawn();
    }
  }
  if (error != 0) return std::unexpected(error);
  return pid;
}

std::expected<int, int> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status;
}

}  // namespace pixorra::util
