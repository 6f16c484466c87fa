#include "commands/registry.h"

#include "commands/brand_commands.h"
#include "commands/video_edit_commands.h"

namespace pixorra::commands {

void register_all_commands(Dispatcher& dispatcher) {
  // Command groups register here as their bodies land.
  register_brand_commands(dispatcher);
  register_video_edit_commands(dispatcher);
}

}  // namespace pixorra::commands
