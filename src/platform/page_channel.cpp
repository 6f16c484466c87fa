#include "platform/page_channel.h"

#include "platform/main_thread.h"

namespace pixorra::platform {

void PageChannel::set_runner(Runner runner) {
  std::lock_guard lock(mutex_);
  runner_ = std::move(runner);
}

void PageChannel::post(std::string script) {
  post_to_main([self = shared_from_this(), script = std::move(script)] {
    Runner run;
    {
      std::lock_guard lock(self->mutex_);
      run = self->runner_;
    }
    if (run) run(script);
  });
}

}  // namespace pixorra::platform
