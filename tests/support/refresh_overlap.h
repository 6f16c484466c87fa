#pragma once

#include <cstddef>

#include "support/fake_x_service.h"
#include "support/memory_secret_store.h"

namespace pixorra::testing {

// Whether `callers` threads have read the stored X tokens from `store` and each
// now waits for a refresh: with a request of its own held at `x` (see
// hold_refreshes), or blocked, as on the lock that lets callers share one
// refresh. Once it holds, every caller saw the expired token before any
// refresh was answered.
bool every_caller_awaits_a_refresh(const FakeXService& x, MemorySecretStore& store, std::size_t callers);

}  // namespace pixorra::testing
