#pragma once

#include <span>
#include <string_view>

#include "commands/dispatch.h"

namespace pixorra::commands {

// Where one command runs and whether the end of the program waits for it.
struct CommandPlacement {
  std::string_view name;
  Lane lane;
  bool writes;  // writes the vault, its files or an export (finish_writes waits for it)
};

// Every command's placement, one entry each.
std::span<const CommandPlacement> command_placements();

// Registers every command whose body exists, each on the lane of its placement.
// Each group of commands has its own register_* function beside its bodies.
void register_all_commands(Dispatcher& dispatcher);

}  // namespace pixorra::commands
