#include "x_api/browser.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "error/conversions.h"
#include "util/child_process.h"

namespace pixorra::x_api::oauth {

Result<BrowserLaunch> BrowserLaunch::open(const std::string& url) {
  auto pid = util::spawn_child({"xdg-open", url});
  if (!pid) return fail(AppError::other("Failed to open browser: " + io_error_from_errno(pid.error()).message()));
  return BrowserLaunch(*pid);
}

BrowserLaunch::BrowserLaunch(BrowserLaunch&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), failure_(std::move(other.failure_)) {}

std::optional<std::string> BrowserLaunch::failure() {
  if (pid_ < 0) return failure_;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return std::nullopt;
  pid_ = -1;
  if (done < 0) return failure_;  // already reaped elsewhere: nothing to judge
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    failure_ = fmt::format("xdg-open exited with status {}", WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    failure_ = fmt::format("xdg-open was ended by signal {}", WTERMSIG(status));
  return failure_;
}

BrowserLaunch::~BrowserLaunch() {
  if (pid_ < 0) return;
  // Still running (a browser started in the foreground): reap it whenever it ends.
  try {
    std::thread([pid = pid_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until we exit.
  }
}

}  // namespace pixorra::x_api::oauth
