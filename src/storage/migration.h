#pragma once

#include "error/app_error.h"

namespace pixorra::storage {

// Moves the credentials of every earlier "secrets.json" (in the data directory,
// then in the earlier data directories "Kestrava" and "kestrava") into the
// secrets store, deleting each file once its values are stored. A failure of
// the store stops it, naming the file that waits for it.
Result<void> move_earlier_credentials();

// Copies "vault.db" from the first earlier data directory that has one when the
// data directory has none.
Result<void> copy_earlier_vault();

// Start-up's first step: both of the above, in that order (start-up runs them
// one by one, so that it can tell which failed). Idempotent; runs before the
// database opens.
Result<void> init_storage();

}  // namespace pixorra::storage
