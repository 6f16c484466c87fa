#include "util/task_pool.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace pixorra::util {

std::shared_ptr<TaskPool> TaskPool::create(std::size_t max_workers, std::chrono::milliseconds keep_alive) {
  return std::shared_ptr<TaskPool>(new TaskPool(std::max<std::size_t>(max_workers, 1), keep_alive));
}

Result<void> TaskPool::run(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  tasks_.push_back(std::move(task));
  // A waiting worker takes it; else a new one, within the bound; else it
  // waits for the next worker to finish its task.
  if (tasks_.size() <= idle_) {
    ready_.notify_one();
    return {};
  }
  if (workers_ >= max_workers_) return {};
  ++workers_;
  try {
    std::thread([pool = shared_from_this()] { pool->work(); }).detach();
  } catch (const std::system_error& ex) {
    --workers_;
    if (workers_ > 0) return {};  // a running worker takes it in turn
    tasks_.pop_back();
    return fail(AppError::io(std::string("cannot start a worker thread: ") + ex.what()));
  }
  return {};
}

std::size_t TaskPool::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool got = ready_.wait_for(lock, keep_alive_, [this] { return !tasks_.empty(); });
    --idle_;
    if (!got) break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // whatever the task holds is released before the worker waits
    lock.lock();
  }
  --workers_;
}

}  // namespace pixorra::util
