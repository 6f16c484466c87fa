#pragma once

#include "commands/dispatch.h"

namespace pixorra::commands {

// "list_vault_items", "toggle_vault_favorite", "delete_vault_item",
// "save_to_vault", "get_usage_stats" and "get_app_data_path".
void register_vault_commands(Dispatcher& dispatcher);

}  // namespace pixorra::commands
