#pragma once

#include "error/app_error.h"

namespace pixorra::storage {

// Start-up's first step: copies "vault.db" from the earlier data directories
// ("Kestrava", then "kestrava") when the data directory has none, and moves the
// credentials of every earlier "secrets.json" into the secrets store, deleting
// each file once its values are stored. Idempotent; runs before the database opens.
Result<void> init_storage();

}  // namespace pixorra::storage
