#pragma once

#include "commands/dispatch.h"

namespace pixorra::commands {

// "connect_x_account", "get_x_user" and "post_to_x".
void register_x_commands(Dispatcher &dispatcher);

}  // namespace pixorra::commands
