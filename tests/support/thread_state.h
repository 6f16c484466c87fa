#pragma once

#include <sys/types.h>

#include <chrono>

namespace pixorra::testing {

// The calling thread's kernel id.
pid_t current_thread_id();

// Whether the thread `thread_id` of this process now sleeps in a futex wait
// (blocked on a mutex, a condition variable or a future).
bool is_blocked(pid_t thread_id);

// Waits until the thread `thread_id` of this process sleeps in a futex wait
// (blocked on a mutex or a condition variable), looking every millisecond;
// false when `limit` passes first. Lets a test wait for "the other thread is
// now waiting" itself instead of for a guessed time.
bool wait_until_blocked(pid_t thread_id, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace pixorra::testing
