#pragma once

#include <filesystem>
#include <string>

#include "commands/dispatch.h"

namespace pixorra::commands {

// "export_image" and "read_image_as_data_url".
void register_file_commands(Dispatcher& dispatcher);

// Copies the file at `source` to `destination` (written whole, with the user's
// file mode), creating the destination's folder; fails with "Source image not
// found: " and the source when nothing is there, and refuses a destination in
// the vault's data folder.
Result<void> export_image(const std::string& source, const std::string& destination);

// "data:" + MIME type + ";base64," + the file's bytes in standard Base64.
Result<std::string> read_image_as_data_url(const std::string& path);

}  // namespace pixorra::commands
