#include "commands/registry.h"

#include "commands/backup_commands.h"
#include "commands/file_commands.h"
#include "commands/vault_commands.h"

namespace pixorra::commands {

void register_all_commands(Dispatcher& dispatcher) {
  (void)dispatcher;
  // Command groups register here as their bodies land.
  register_vault_commands(dispatcher);
  register_file_commands(dispatcher);
  register_backup_commands(dispatcher);
}

}  // namespace pixorra::commands
