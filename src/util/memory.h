#pragma once

namespace pixorra::util {

// Hands the memory the heap holds free back to the system. The allocator keeps
// what large work freed (per thread) for later use, so the process would stay
// as large as its peak.
void release_free_memory();

}  // namespace pixorra::util
