#include "platform/opener.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "error/conversions.h"
#include "platform/access_table.h"

extern char** environ;

namespace pixorra::platform {
namespace {

class SystemOpener final : public Opener {
 public:
  Result<OpenerLaunch> open(const std::string& target) const override {
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int error = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return fail(io_error_from_errno(error));
    return OpenerLaunch(pid);
  }
};

}  // namespace

OpenerLaunch::OpenerLaunch(OpenerLaunch&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), failure_(std::move(other.failure_)) {}

std::optional<std::string> OpenerLaunch::judge(int status) {
  pid_ = -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    failure_ = fmt::format("xdg-open exited with status {}", WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    failure_ = fmt::format("xdg-open was ended by signal {}", WTERMSIG(status));
  return failure_;
}

std::optional<std::string> OpenerLaunch::failure() {
  if (pid_ < 0) return failure_;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return std::nullopt;
  if (done < 0) {  // already reaped elsewhere: nothing to judge
    pid_ = -1;
    return failure_;
  }
  return judge(status);
}

std::optional<std::string> OpenerLaunch::wait() {
  if (pid_ < 0) return failure_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      pid_ = -1;
      return failure_ = fmt::format("cannot wait for xdg-open: {}", io_error_from_errno(errno).message());
    }
  }
  return judge(status);
}

OpenerLaunch::~OpenerLaunch() {
  if (pid_ < 0 || ::waitpid(pid_, nullptr, WNOHANG) != 0) return;
  // Still running (a browser started in the foreground): reap it whenever it ends.
  try {
    std::thread([pid = pid_] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until we exit.
  }
}

std::shared_ptr<const Opener> system_opener() {
  static const auto opener = std::make_shared<const SystemOpener>();
  return opener;
}

Result<OpenerLaunch> RecordingOpener::open(const std::string& target) const {
  std::lock_guard lock(mutex_);
  opened_.push_back(target);
  return OpenerLaunch();
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

Result<void> check_open_url(std::string_view url) {
  if (!AccessTable::opener_allows_url(url)) {
    return fail(AppError::other("Not allowed to open url " + std::string(url) +
                                ": only http, https, mailto and tel addresses are opened"));
  }
  return {};
}

}  // namespace pixorra::platform
