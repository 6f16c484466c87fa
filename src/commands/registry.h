#pragma once

#include "commands/dispatch.h"

namespace pixorra::commands {

// Registers every command whose body exists. Each group of commands has its own
// register_* function beside its bodies.
void register_all_commands(Dispatcher& dispatcher);

}  // namespace pixorra::commands
