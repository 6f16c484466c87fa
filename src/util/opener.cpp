#include "util/opener.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>
#include <utility>

#include "error/conversions.h"
#include "util/child_process.h"

namespace pixorra::util {

OpenerLaunch::OpenerLaunch(OpenerLaunch&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), program_(std::move(other.program_)), failure_(std::move(other.failure_)) {}

std::optional<std::string> OpenerLaunch::judge(int status) {
  pid_ = -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    failure_ = fmt::format("{} exited with status {}", program_, WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    failure_ = fmt::format("{} was ended by signal {}", program_, WTERMSIG(status));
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
  auto status = wait_child(pid_);
  if (!status) {
    pid_ = -1;
    return failure_ = fmt::format("cannot wait for {}: {}", program_, io_error_from_errno(status.error()).message());
  }
  return judge(*status);
}

OpenerLaunch::~OpenerLaunch() {
  if (pid_ < 0 || ::waitpid(pid_, nullptr, WNOHANG) != 0) return;
  // Still running (a browser started in the foreground): reap it whenever it ends.
  try {
    std::thread([pid = pid_] { (void)wait_child(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until we exit.
  }
}

}  // namespace pixorra::util
