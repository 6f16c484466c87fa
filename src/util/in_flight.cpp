#include "util/in_flight.h"

namespace pixorra::util {

bool InFlight::begin() {
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  ++running_;
  return true;
}

void InFlight::end() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

void InFlight::close_and_wait() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace pixorra::util
