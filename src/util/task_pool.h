#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "error/app_error.h"

namespace pixorra::util {

// Starts every task at once on a worker thread: an idle worker when one is
// waiting, else a new one. A task never runs on the caller's thread and never
// waits behind another (the number of workers is not limited); reusing idle
// workers spares quick tasks the cost of a thread start. Workers left idle for
// the keep-alive time end.
class TaskPool : public std::enable_shared_from_this<TaskPool> {
 public:
  static std::shared_ptr<TaskPool> create(std::chrono::milliseconds keep_alive = std::chrono::seconds(10));

  // Fails only when a needed worker cannot be started; the task is then dropped.
  Result<void> run(std::function<void()> task);

  // Workers alive now, busy or idle.
  std::size_t worker_count() const;

 private:
  explicit TaskPool(std::chrono::milliseconds keep_alive) : keep_alive_(keep_alive) {}
  void work();

  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  std::size_t workers_ = 0;
};

}  // namespace pixorra::util
