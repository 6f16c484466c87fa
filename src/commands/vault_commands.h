#pragma once

#include <filesystem>

#include "commands/dispatch.h"

namespace pixorra::commands {

// "list_vault_items", "toggle_vault_favorite", "delete_vault_item",
// "save_to_vault", "get_usage_stats" and "get_app_data_path".
void register_vault_commands(Dispatcher& dispatcher);

// Whether `path`, with "." and ".." components and symbolic links resolved,
// lies strictly below `directory` (resolved the same way). Compared by
// components, so "/data/Pixorra2" is not inside "/data/Pixorra".
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& directory);

}  // namespace pixorra::commands
