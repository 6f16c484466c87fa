#pragma once

#include <optional>
#include <string>
#include <vector>

#include "brand/compose.h"
#include "commands/dispatch.h"
#include "error/app_error.h"
#include "grok/generated_media.h"
#include "grok/image_records.h"

namespace pixorra::commands {

// "improve_prompt", "generate_caption" and "generate_images".
void register_generation_commands(Dispatcher& dispatcher);

// The improved prompt; nothing is recorded.
Result<std::string> improve_prompt(const AppState& state, const std::string& prompt);

// The caption or thread, answered only once its use is recorded.
Result<std::string> generate_caption(const AppState& state, const std::string& prompt,
                                     const std::optional<std::string>& voice, bool thread_mode);

// Generates or edits images, brands them when a format other than "none" is
// given, records the use and puts one vault item per image into the vault
// (a failed insert is skipped). Files written before a failure stay.
Result<std::vector<grok::GeneratedMedia>> generate_images(const AppState& state, const grok::GenerateOptions& options,
                                                          const std::optional<std::string>& format_id,
                                                          const std::optional<brand::compose::FormatOverlay>& overlay);

}  // namespace pixorra::commands
