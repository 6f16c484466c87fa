#include "commands/video_commands.h"

#include "db/database.h"
#include "grok/grok_client.h"
#include "grok/video.h"
#include "grok/xai_key.h"
#include "util/time.h"

namespace pixorra::commands {
namespace {

Result<grok::GeneratedMedia> generate_video(const CommandContext& context, const VideoPolling& polling,
                                            const grok::video::GenerateVideoOptions& options) {
  // A client of the run's own: a render can be polled for twenty minutes.
  const grok::GrokClient& grok = *context.state.grok_client;
  http::Client client(http::ClientOptions{grok.limits().video});
  const std::string key = TRY(grok::require_xai_key());
  const grok::video::VideoService service{grok.base(), polling.interval, polling.max_polls, grok.origin(),
                                          grok.limits()};
  const auto on_progress = [&context](std::string_view text) {
    context.emit("video-progress", json::Json(std::string(text)));
  };
  auto media = TRY(grok::video::generate_video(client, service, key, options, on_progress));

  TRY(context.state.db->record_usage("video_generation", 1));
  db::VaultItem item;
  item.id = media.id;
  item.prompt = media.prompt;
  item.file_path = media.file_path;
  item.thumbnail_path = media.thumbnail_path;
  item.media_type = "video";
  item.aspect_ratio = options.aspect_ratio;  // as the page sent it, not the ratio sent to the service
  item.duration = media.duration;
  item.created_at = util::stored_time_now();
  TRY(context.state.db->insert_vault_item(item));
  return media;
}

}  // namespace

void register_video_commands(Dispatcher& dispatcher, VideoPolling polling) {
  dispatcher.add<grok::video::GenerateVideoOptions>(
      "generate_video", {"options"},
      [polling](const CommandContext& context, grok::video::GenerateVideoOptions options) {
        return generate_video(context, polling, options);
      });
}

}  // namespace pixorra::commands
