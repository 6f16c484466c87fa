#include "commands/registry.h"

#include "commands/brand_commands.h"
#include "commands/file_commands.h"
#include "commands/generation_commands.h"
#include "commands/setup_commands.h"
#include "commands/vault_commands.h"
#include "commands/video_commands.h"
#include "commands/x_commands.h"

namespace pixorra::commands {

void register_all_commands(Dispatcher& dispatcher) {
  // Command groups register here as their bodies land.
  register_setup_commands(dispatcher);
  register_vault_commands(dispatcher);
  register_file_commands(dispatcher);
  register_brand_commands(dispatcher);
  register_x_commands(dispatcher);
  register_video_commands(dispatcher);
  register_generation_commands(dispatcher);
}

}  // namespace pixorra::commands
