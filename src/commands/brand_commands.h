#pragma once

#include "commands/dispatch.h"

namespace pixorra::commands {

// "get_brand_kit", "save_brand_kit_cmd", "set_brand_watermark", "apply_format_to_image".
void register_brand_commands(Dispatcher& dispatcher);

}  // namespace pixorra::commands
