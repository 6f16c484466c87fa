#include "backup/reveal_folders.h"

#include "storage/data_dir.h"

namespace pixorra::backup {

Result<void> reveal_vault_folders(const util::Opener& opener) {
  TRY(storage::vault_media_dir());
  TRY(storage::thumbnails_dir());
  auto data_dir = TRY(storage::app_data_dir());
  auto launch = opener.open(data_dir.string());
  if (!launch) return fail(AppError::other("Could not run xdg-open: " + launch.error().message()));
  if (auto failure = launch->wait()) return fail(AppError::other(*failure));
  return {};
}

}  // namespace pixorra::backup
