#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace pixorra::util {

// Counts work that must be finished before the process ends, and lets no new
// work begin once the end has started.
class InFlight {
 public:
  // Registers one piece of work; false (nothing registered) once close_and_wait has begun.
  bool begin();
  // Ends one piece of work that begin() registered.
  void end();
  // Refuses new work from now on and waits until the registered work has ended.
  void close_and_wait();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool closing_ = false;
};

}  // namespace pixorra::util
