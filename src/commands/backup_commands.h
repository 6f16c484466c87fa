#pragma once

#include "commands/dispatch.h"

namespace pixorra::commands {

// "export_vault_backup_cmd", "import_vault_backup_cmd" and "reveal_vault_data_folder".
void register_backup_commands(Dispatcher& dispatcher);

}  // namespace pixorra::commands
