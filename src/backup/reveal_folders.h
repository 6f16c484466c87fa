#pragma once

#include "error/app_error.h"
#include "util/opener.h"

namespace pixorra::backup {

// Makes sure the media and thumbnails directories exist and opens the data
// directory in the file manager through `opener`, waiting for it to end.
Result<void> reveal_vault_folders(const util::Opener& opener);

}  // namespace pixorra::backup
