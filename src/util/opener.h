#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "error/app_error.h"

namespace pixorra::util {

// One started open: the opener process, or nothing at all for a recorded open.
// Some openers return at once, others only when the browser quits, so callers
// look at the outcome when it suits them. A launch dropped while the opener
// still runs is reaped in the background.
class OpenerLaunch {
 public:
  // A recorded open: nothing runs, nothing fails.
  OpenerLaunch() = default;
  // The running opener `program` (its name goes into the failure text).
  OpenerLaunch(pid_t pid, std::string program) : pid_(pid), program_(std::move(program)) {}
  OpenerLaunch(OpenerLaunch&& other) noexcept;
  OpenerLaunch& operator=(OpenerLaunch&&) = delete;
  ~OpenerLaunch();

  // The failure text once the opener has ended unsuccessfully ("xdg-open exited
  // with status 3"); none while it runs or after it succeeded.
  std::optional<std::string> failure();
  // Waits for the opener to end; its failure text, none on success.
  std::optional<std::string> wait();

 private:
  std::optional<std::string> judge(int status);

  pid_t pid_ = -1;
  std::string program_;
  std::optional<std::string> failure_;
};

// Where every "open this address / folder" of the program goes: the page's
// links and new windows, the X authorisation page and the data folder. The
// window layer provides the implementations.
class Opener {
 public:
  virtual ~Opener() = default;
  // Hands `target` (an address or a folder's path) to the user's default
  // handler. Fails with `Io` when the opener cannot be started.
  virtual Result<OpenerLaunch> open(const std::string& target) const = 0;
};

}  // namespace pixorra::util
