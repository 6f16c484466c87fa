/*
 * Registers three commands that act on the X account through the shared client in ctx.state. Each
 * handler passes the client's Result straight on or leaves at the first failure through TRY.
 */
#include "commands/x_commands.h"

#include "db/database.h"
#include "x_api/oauth.h"
#include "x_api/x_api_client.h"

namespace pixorra::commands {

void register_x_commands(Dispatcher &dispatcher) {
  // The connect takes the origins and waits from the shared client's settings.
  dispatcher.add<>("connect_x_account", {}, [](const CommandContext &ctx) -> Result<x_api::oauth::AuthStatus> {
    return x_api::oauth::start_oauth_flow(ctx.state.x_client->settings(), *ctx.state.opener);
  });

  dispatcher.add<>("get_x_user", {}, [](const CommandContext &ctx) -> Result<x_api::XUserInfo> {
    return ctx.state.x_client->get_current_user();
  });

  dispatcher.add<std::string, std::optional<std::string>>(
      "post_to_x", {"text", "mediaPath"},
      [](const CommandContext &ctx, std::string text,
         std::optional<std::string> media_path) -> Result<x_api::PostResult> {
        auto result = TRY(ctx.state.x_client->post_tweet(text, media_path));
        // Runs only after a successful post, so a failed one is not counted under "x_post", the
        // name sum_usage looks for.
        TRY(ctx.state.db->record_usage("x_post", 1));
        return result;
      });
}

}  // namespace pixorra::commands
