#include "commands/backup_commands.h"

#include "backup/export.h"
#include "backup/restore.h"
#include "backup/reveal_folders.h"
#include "db/database.h"

namespace pixorra::commands {

void register_backup_commands(Dispatcher& dispatcher) {
  dispatcher.add<std::string>("export_vault_backup_cmd", {"destinationPath"},
                              [](const CommandContext& context, std::string destination) {
                                return backup::export_vault_backup(*context.state.db, destination);
                              });
  dispatcher.add<std::string>("import_vault_backup_cmd", {"sourcePath"},
                              [](const CommandContext& context, std::string source) {
                                return backup::import_vault_backup(*context.state.db, source);
                              });
  dispatcher.add<>("reveal_vault_data_folder", {},
                   [](const CommandContext& context) { return backup::reveal_vault_folders(*context.state.opener); });
}

}  // namespace pixorra::commands
