#include "commands/registry.h"

namespace pixorra::commands {

void register_all_commands(Dispatcher& dispatcher) {
  (void)dispatcher;
  // Command groups register here as their bodies land.
}

}  // namespace pixorra::commands
