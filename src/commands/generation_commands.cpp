#include "commands/generation_commands.h"

#include "brand/brand_kit.h"
#include "db/database.h"
#include "grok/grok_client.h"
#include "grok/xai_key.h"
#include "storage/data_dir.h"
#include "storage/thumbnail.h"
#include "util/text.h"
#include "util/time.h"

namespace pixorra::commands {
namespace {

db::VaultItem vault_item_for(const grok::GeneratedMedia& media, const grok::GenerateOptions& options,
                             const std::optional<std::string>& applied_format,
                             const std::optional<std::string>& overlay_text) {
  db::VaultItem item;
  item.id = media.id;
  item.prompt = media.prompt;
  item.file_path = media.file_path;
  item.thumbnail_path = media.thumbnail_path;
  item.media_type = media.media_type;
  item.aspect_ratio = options.aspect_ratio;
  item.duration = media.duration;
  if (applied_format) {
    item.tags = "format:" + *applied_format;
    item.format_id = applied_format;
  }
  item.format_overlay = overlay_text;
  item.created_at = util::stored_time_now();
  return item;
}

}  // namespace

Result<std::string> improve_prompt(const AppState& state, const std::string& prompt) {
  std::string key = TRY(grok::require_xai_key());
  return state.grok_client->improve_prompt(key, prompt);
}

Result<std::string> generate_caption(const AppState& state, const std::string& prompt,
                                     const std::optional<std::string>& voice, bool thread_mode) {
  std::string key = TRY(grok::require_xai_key());
  std::string caption = TRY(state.grok_client->generate_caption(key, prompt, voice, thread_mode));
  TRY(state.db->record_usage("caption_generation", 1));
  return caption;
}

Result<std::vector<grok::GeneratedMedia>> generate_images(const AppState& state, const grok::GenerateOptions& options,
                                                          const std::optional<std::string>& format_id,
                                                          const std::optional<brand::compose::FormatOverlay>& overlay) {
  std::shared_ptr<grok::GrokClient> client = state.grok_client;
  brand::BrandKit kit = TRY(brand::load_brand_kit());
  std::optional<std::string> overlay_text;
  if (overlay) overlay_text = brand::compose::overlay_json_text(*overlay);
  std::string key = TRY(grok::require_xai_key());

  auto results = TRY(client->generate_images(key, options, TRY(storage::vault_media_dir()), storage::create_thumbnail));

  std::optional<std::string> applied_format;
  if (format_id && *format_id != "none") applied_format = format_id;
  if (applied_format) {
    brand::compose::FormatOverlay drawn = overlay.value_or(brand::compose::FormatOverlay{});
    for (auto& media : results) {
      if (media.media_type != "image") continue;
      auto branded = TRY(brand::compose::apply_and_save(media.file_path, media.id, *applied_format, drawn, kit));
      media.file_path = util::path_to_text(branded);
      if (auto thumb = storage::create_thumbnail(branded, media.id)) media.thumbnail_path = util::path_to_text(*thumb);
    }
  }

  if (options.reference_image_path) {
    TRY(state.db->record_usage("image_edit", 1));
  } else {
    TRY(state.db->record_usage("image_generation", options.count));
  }
  for (const auto& media : results) {
    // The images are made and paid for: a vault row that cannot be written
    // must not take them from the user.
    (void)state.db->insert_vault_item(vault_item_for(media, options, applied_format, overlay_text));
  }
  return results;
}

void register_generation_commands(Dispatcher& dispatcher) {
  dispatcher.add<std::string>("improve_prompt", {"prompt"}, [](const CommandContext& ctx, std::string prompt) {
    return improve_prompt(ctx.state, prompt);
  });
  dispatcher.add<std::string, std::optional<std::string>, bool>(
      "generate_caption", {"prompt", "voice", "threadMode"},
      [](const CommandContext& ctx, std::string prompt, std::optional<std::string> voice, bool thread_mode) {
        return generate_caption(ctx.state, prompt, voice, thread_mode);
      });
  dispatcher.add<grok::GenerateOptions, std::optional<std::string>, std::optional<brand::compose::FormatOverlay>>(
      "generate_images", {"options", "formatId", "overlay"},
      [](const CommandContext& ctx, grok::GenerateOptions options, std::optional<std::string> format_id,
         std::optional<brand::compose::FormatOverlay> overlay) {
        return generate_images(ctx.state, options, format_id, overlay);
      });
}

}  // namespace pixorra::commands
