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
  auto pool = TaskPool::create(8);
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

TEST(TaskPool, BeyondTheBoundTasksWaitForAFreeWorker) {
  auto pool = TaskPool::create(2);
  auto gate = std::make_shared<std::mutex>();
  std::unique_lock hold(*gate);
  auto running = std::make_shared<std::atomic<int>>(0);
  auto peak = std::make_shared<std::atomic<int>>(0);
  auto ran = std::make_shared<Tally>();
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool->run([=] {
      int now = ++*running;
      for (int seen = *peak; now > seen && !peak->compare_exchange_weak(seen, now);) {
      }
      { std::lock_guard wait(*gate); }
      --*running;
      ran->add();
    }));
  }
  EXPECT_EQ(pool->worker_count(), 2u);
  // Two run (held at the gate); the other four wait for them.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (*running < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(*running, 2);
  hold.unlock();
  ASSERT_TRUE(ran->wait_for_count(6));
  EXPECT_EQ(*peak, 2);
  std::lock_guard lock(ran->mutex);
  EXPECT_EQ(std::set<std::thread::id>(ran->threads.begin(), ran->threads.end()).size(), 2u);
}

TEST(TaskPool, ReusesAnIdleWorkerForTheNextTask) {
  auto pool = TaskPool::create(8);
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
  auto pool = TaskPool::create(4, 50ms);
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
    auto pool = TaskPool::create(8);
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
