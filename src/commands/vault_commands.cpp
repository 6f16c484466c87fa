#include "commands/vault_commands.h"

#include <unistd.h>

#include "commands/records.h"
#include "db/database.h"
#include "storage/data_dir.h"
#include "storage/paths.h"
#include "storage/thumbnail.h"
#include "util/random.h"
#include "util/text.h"
#include "util/time.h"

namespace pixorra::commands {
namespace {

// Removes one of a deleted item's files when it lies in the media or thumbnail
// folder: a stored path may name anything, and the database, the brand kit or a
// pre-import copy elsewhere in the data directory must never go with an item.
// unlink, unlike a recursive remove, never takes a directory with it. Failures
// are ignored: the file simply outlives its row.
void remove_vault_file(const std::string& stored_path, const std::filesystem::path& data_dir) {
  std::filesystem::path path(stored_path);
  if (!storage::lies_inside(path, data_dir / "media") && !storage::lies_inside(path, data_dir / "thumbnails")) return;
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (!ec) ::unlink(resolved.c_str());
}

Result<void> delete_vault_item(db::Database& db, const std::string& id) {
  auto deleted = TRY(db.delete_vault_item(id));
  if (!deleted) return {};
  auto data_dir = storage::app_data_dir();
  if (!data_dir) return {};
  remove_vault_file(deleted->file_path, *data_dir);
  if (deleted->thumbnail_path) remove_vault_file(*deleted->thumbnail_path, *data_dir);
  return {};
}

Result<db::VaultItem> save_to_vault(db::Database& db, const SaveToVaultRequest& request) {
  db::VaultItem item;
  item.id = TRY(util::new_uuid_v4());
  if (auto thumbnail = storage::create_thumbnail(request.file_path, item.id)) {
    item.thumbnail_path = util::path_to_text(*thumbnail);
  }
  item.prompt = request.prompt;
  item.caption = request.caption;
  item.file_path = request.file_path;
  item.media_type = "image";
  item.aspect_ratio = request.aspect_ratio;
  item.is_favorite = request.is_favorite;
  item.created_at = util::stored_time_now();
  TRY(db.insert_vault_item(item));
  return item;
}

}  // namespace

void register_vault_commands(Dispatcher& dispatcher) {
  // With a limit the page asks for one page and the listing's size, so a large
  // vault never travels whole; without one the whole listing is answered. A
  // media type keeps the items of that type (the Editor lists videos only).
  dispatcher.add<std::optional<std::string>, bool, std::optional<std::uint32_t>, std::optional<std::uint32_t>,
                 std::optional<std::string>>(
      "list_vault_items", {"search", "favoritesOnly", "offset", "limit", "mediaType"},
      [](const CommandContext& context, std::optional<std::string> search, bool favorites_only,
         std::optional<std::uint32_t> offset, std::optional<std::uint32_t> limit,
         std::optional<std::string> media_type) -> Result<json::JsonText> {
        if (media_type && *media_type != "image" && *media_type != "video") {
          return fail(AppError::other("Unknown media type \"" + *media_type + "\" (expected \"image\" or \"video\")"));
        }
        if (limit) {
          return context.state.db->list_vault_page_json(search, favorites_only, {offset.value_or(0), *limit},
                                                        media_type);
        }
        if (offset) return fail(AppError::other("A listing from an offset needs a limit"));
        return context.state.db->list_vault_items_json(search, favorites_only, media_type);
      });
  dispatcher.add<std::string>("toggle_vault_favorite", {"id"}, [](const CommandContext& context, std::string id) {
    return context.state.db->toggle_favorite(id);
  });
  dispatcher.add<std::string>("delete_vault_item", {"id"}, [](const CommandContext& context, std::string id) {
    return delete_vault_item(*context.state.db, id);
  });
  dispatcher.add<SaveToVaultRequest>("save_to_vault", {"request"},
                                     [](const CommandContext& context, SaveToVaultRequest request) {
                                       return save_to_vault(*context.state.db, request);
                                     });
  dispatcher.add<>("get_usage_stats", {},
                   [](const CommandContext& context) { return context.state.db->get_usage_stats(); });
  // Runs on the window's main loop (see the registry): the folder start-up made
  // is answered without touching the disk.
  dispatcher.add<>("get_app_data_path", {}, [](const CommandContext& context) -> Result<std::string> {
    if (!context.state.data_dir.empty()) return util::path_to_text(context.state.data_dir);
    return util::path_to_text(TRY(storage::app_data_dir()));
  });
}

}  // namespace pixorra::commands
