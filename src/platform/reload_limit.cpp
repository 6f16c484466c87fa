#include "platform/reload_limit.h"

namespace pixorra::platform {

bool ReloadLimit::allow(std::chrono::steady_clock::time_point now) {
  if (reloads_ == 0 || now - minute_start_ > std::chrono::minutes(1)) {
    minute_start_ = now;
    reloads_ = 0;
  }
  if (reloads_ >= kPerMinute) return false;
  ++reloads_;
  return true;
}

}  // namespace pixorra::platform
