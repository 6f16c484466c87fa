#pragma once

#include <chrono>

namespace pixorra::platform {

// How often the page is loaded again after its web process ended: at most
// kPerMinute times within a minute, so that a page that keeps dying at once
// does not spin.
class ReloadLimit {
 public:
  static constexpr int kPerMinute = 3;

  // Counts an end of the web process at `now`; true when the page may load again.
  bool allow(std::chrono::steady_clock::time_point now);

 private:
  std::chrono::steady_clock::time_point minute_start_{};
  int reloads_ = 0;
};

}  // namespace pixorra::platform
