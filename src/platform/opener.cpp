#include "platform/opener.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>
#include <utility>

#include "error/conversions.h"
#include "platform/access_table.h"
#include "storage/file_io.h"
#include "util/child_process.h"

namespace pixorra::platform {
namespace {

class SystemOpener final : public Opener {
 public:
  Result<OpenerLaunch> open(const std::string& target) const override {
    // The browser or file manager it starts writes the user's files: they get
    // the user's own mask, not the private one of our data folder.
    auto pid = util::spawn_child({"xdg-open", target},
                                 {util::ChildStream::inherit(), util::ChildStream::null(), util::ChildStream::null()},
                                 storage::user_file_mask());
    if (!pid) return fail(io_error_from_errno(pid.error()));
    return OpenerLaunch(*pid);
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
  auto status = util::wait_child(pid_);
  if (!status) {
    pid_ = -1;
    return failure_ = "cannot wait for xdg-open: " + io_error_from_errno(status.error()).message();
  }
  return judge(*status);
}

OpenerLaunch::~OpenerLaunch() {
  if (pid_ < 0 || ::waitpid(pid_, nullptr, WNOHANG) != 0) return;
  // Still running (a browser started in the foreground): reap it whenever it ends.
  try {
    std::thread([pid = pid_] { (void)util::wait_child(pid); }).detach();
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
