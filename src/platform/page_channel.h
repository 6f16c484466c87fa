#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pixorra::platform {

// The one way into the page from any thread (command answers and events): each
// script runs on the main loop, in the order posted, while a runner is set.
// Scripts that reach the main loop with no runner (the window is gone) are
// dropped.
class PageChannel : public std::enable_shared_from_this<PageChannel> {
 public:
  using Runner = std::function<void(const std::string& script)>;

  // Set on the main thread once the page can run scripts; cleared (nullptr)
  // when the window closes.
  void set_runner(Runner runner);

  void post(std::string script);

 private:
  std::mutex mutex_;
  Runner runner_;
};

}  // namespace pixorra::platform
