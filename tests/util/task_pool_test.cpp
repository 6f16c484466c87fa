#include "util/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "support/thread_state.h"

namespace pixorra::util {
namespace {

using namespace std::chrono_literals;

// Records which threads ran the tasks and lets a test wait for a count. Tasks
// hold it by shared pointer: a worker may still be leaving it when the test ends.
struct Tally {
  std::mutex mutex;
  std::condition_variable changed;
  std::multiset<std::thread::id> threads;

  void add() {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    changed.notify_all();
  }
  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return threads.size() >= count; });
  }
};

TEST(TaskPool, TasksThatBlockDoNotHoldBackOthers) {
  auto pool = TaskPool::create();
  // Each task stays until all of them are running at once.
  constexpr std::size_t kTasks = 6;
  auto started = std::make_shared<Tally>();
  for (std::size_t i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(pool->run([started] {
      started->add();
      started->wait_for_count(kTasks);
    }));
  }
  ASSERT_TRUE(started->wait_for_count(kTasks));
  std::lock_guard lock(started->mutex);
  EXPECT_EQ(started->threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(std::set<std::thread::id>(started->threads.begin(), started->threads.end()).size(), kTasks);
}

TEST(TaskPool, ReusesAnIdleWorkerForTheNextTask) {
  auto pool = TaskPool::create();
  auto ran = std::make_shared<Tally>();
  auto worker = std::make_shared<std::atomic<pid_t>>(0);
  for (std::size_t i = 1; i <= 5; ++i) {
    ASSERT_TRUE(pool->run([ran, worker] {
      worker->store(testing::current_thread_id());
      ran->add();
    }));
    ASSERT_TRUE(ran->wait_for_count(i));
    // The worker counts as idle once it waits for the next task again.
    ASSERT_TRUE(testing::wait_until_blocked(worker->load()));
  }
  std::lock_guard lock(ran->mutex);
  EXPECT_EQ(std::set<std::thread::id>(ran->threads.begin(), ran->threads.end()).size(), 1u);
  EXPECT_EQ(pool->worker_count(), 1u);
}

TEST(TaskPool, IdleWorkersEndAfterTheKeepAliveAndNewTasksStillRun) {
  auto pool = TaskPool::create(50ms);
  auto ran = std::make_shared<Tally>();
  ASSERT_TRUE(pool->run([ran] { ran->add(); }));
  ASSERT_TRUE(ran->wait_for_count(1));
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (pool->worker_count() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool->worker_count(), 0u);
  ASSERT_TRUE(pool->run([ran] { ran->add(); }));
  EXPECT_TRUE(ran->wait_for_count(2));
}

TEST(TaskPool, APoolDroppedByItsOwnerFinishesItsRunningTasks) {
  auto ran = std::make_shared<Tally>();
  auto gate = std::make_shared<std::mutex>();
  std::unique_lock hold(*gate);
  {
    auto pool = TaskPool::create();
    ASSERT_TRUE(pool->run([ran, gate] {
      { std::lock_guard wait(*gate); }
      ran->add();
    }));
  }
  hold.unlock();
  EXPECT_TRUE(ran->wait_for_count(1));
}

}  // namespace
}  // namespace pixorra::util
