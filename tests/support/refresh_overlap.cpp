/*
 * Compares the store's recorded readers, and how many of them are blocked, with the refreshes held
 * at the service.
 */
#include "support/refresh_overlap.h"

#include <algorithm>

#include "storage/secrets.h"
#include "support/thread_state.h"

namespace pixorra::testing {

bool every_caller_awaits_a_refresh(const FakeXService& x, MemorySecretStore& store, std::size_t callers) {
  auto readers = store.readers_of(storage::secrets::kXTokens);
  if (readers.size() != callers) return false;
  auto blocked = static_cast<std::size_t>(std::ranges::count_if(readers, is_blocked));
  // With 3 callers, one held refresh and two blocked threads make 3.
  return static_cast<std::size_t>(x.held_refreshes()) + blocked == callers;
}

}  // namespace pixorra::testing
