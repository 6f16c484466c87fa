#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "error/app_error.h"

namespace pixorra::x_api::oauth {

// `xdg-open URL`, started with an argument vector (no shell). Some openers
// return at once, others only when the browser quits, so the flow looks at the
// outcome while it waits instead of blocking on it.
class BrowserLaunch {
 public:
  // Fails when xdg-open cannot be started.
  static Result<BrowserLaunch> open(const std::string& url);

  BrowserLaunch(BrowserLaunch&& other) noexcept;
  BrowserLaunch& operator=(BrowserLaunch&&) = delete;
  ~BrowserLaunch();

  // The text of the opener's failure once it has ended unsuccessfully; none while
  // it runs or after it succeeded.
  std::optional<std::string> failure();

 private:
  explicit BrowserLaunch(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<std::string> failure_;
};

}  // namespace pixorra::x_api::oauth
