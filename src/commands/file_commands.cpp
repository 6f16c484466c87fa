#include "commands/file_commands.h"

#include "error/conversions.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "storage/media.h"
#include "storage/paths.h"
#include "util/encoding.h"

namespace pixorra::commands {

Result<void> export_image(const std::string& source, const std::string& destination) {
  std::error_code ec;
  if (!std::filesystem::exists(source, ec)) return fail(AppError::other("Source image not found: " + source));
  std::filesystem::path target(destination);
  // Every file there is the program's own, the live database first of all.
  auto data_dir = TRY(storage::app_data_dir());
  if (storage::lies_inside(target, data_dir)) {
    return fail(AppError::other("The export cannot be written into the vault's data folder: " + destination));
  }
  if (target.has_parent_path()) TRY(storage::ensure_dir(target.parent_path()));
  // Written whole through a temporary file beside it, which the next start
  // removes if this run is killed; nothing is written when the destination is
  // the source itself.
  return storage::copy_file_content(source, target, storage::user_file_mode(), data_dir);
}

Result<std::string> read_image_as_data_url(const std::string& path) {
  return storage::file_as_data_url(path);
}

void register_file_commands(Dispatcher& dispatcher) {
  dispatcher.add<std::string, std::string>("export_image", {"sourcePath", "destinationPath"},
                                           [](const CommandContext&, std::string source, std::string destination) {
                                             return export_image(source, destination);
                                           });
  dispatcher.add<std::string>("read_image_as_data_url", {"filePath"},
                              [](const CommandContext&, std::string path) { return read_image_as_data_url(path); });
}

}  // namespace pixorra::commands
