#include "commands/registry.h"

#include "commands/x_commands.h"

namespace pixorra::commands {

void register_all_commands(Dispatcher& dispatcher) {
  (void)dispatcher;
  // Command groups register here as their bodies land.
  register_x_commands(dispatcher);
}

}  // namespace pixorra::commands
