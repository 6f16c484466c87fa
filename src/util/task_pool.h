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

// Runs tasks on at most `max_workers` worker threads: an idle worker when one
// is waiting, else a new one while the bound allows; beyond it tasks wait, in
// order, for the next worker to come free. A task never runs on the caller's
// thread. Workers left idle for the keep-alive time end.
class TaskPool : public std::enable_shared_from_this<TaskPool> {
 public:
  static std::shared_ptr<TaskPool> create(std::size_t max_workers,
                                          std::chrono::milliseconds keep_alive = std::chrono::seconds(10));

  // Fails only when no worker runs and none can be started; the task is then dropped.
  Result<void> run(std::function<void()> task);

  // Workers alive now, busy or idle.
  std::size_t worker_count() const;

 private:
  TaskPool(std::size_t max_workers, std::chrono::milliseconds keep_alive)
      : max_workers_(max_workers), keep_alive_(keep_alive) {}
  void work();

  const std::size_t max_workers_;
  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  std::size_t workers_ = 0;
};

}  // namespace pixorra::util
