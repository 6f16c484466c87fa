#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"

namespace pixorra::platform {

// One started open: the opener process, or nothing at all for a recorded open.
// Some openers return at once, others only when the browser quits, so callers
// look at the outcome when it suits them. A launch dropped while the opener
// still runs is reaped in the background.
class OpenerLaunch {
 public:
  // A recorded open: nothing runs, nothing fails.
  OpenerLaunch() = default;
  explicit OpenerLaunch(pid_t pid) : pid_(pid) {}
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
  std::optional<std::string> failure_;
};

// Where every "open this address / folder" of the program goes: the page's
// links and new windows, the X authorisation page and the data folder.
class Opener {
 public:
  virtual ~Opener() = default;
  // Hands `target` (an address or a folder's path) to the user's default
  // handler. Fails with `Io` when the opener cannot be started.
  virtual Result<OpenerLaunch> open(const std::string& target) const = 0;
};

// `xdg-open TARGET`, started with an argument vector (no shell), its output
// discarded.
std::shared_ptr<const Opener> system_opener();

// Records each target instead of opening it (automation mode: the tests read
// the list and act on it, e.g. fetch the authorisation page).
class RecordingOpener final : public Opener {
 public:
  Result<OpenerLaunch> open(const std::string& target) const override;
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
};

// Refuses an address outside the page's opener scope (http, https, mailto, tel).
Result<void> check_open_url(std::string_view url);

}  // namespace pixorra::platform
