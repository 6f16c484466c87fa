#include "commands/registry.h"

#include "commands/backup_commands.h"
#include "commands/brand_commands.h"
#include "commands/file_commands.h"
#include "commands/generation_commands.h"
#include "commands/setup_commands.h"
#include "commands/vault_commands.h"
#include "commands/video_commands.h"
#include "commands/video_edit_commands.h"
#include "commands/x_commands.h"

namespace pixorra::commands {

void register_all_commands(Dispatcher& dispatcher) {
  // Command groups register here as their bodies land.
  register_setup_commands(dispatcher);
  register_vault_commands(dispatcher);
  register_file_commands(dispatcher);
  register_brand_commands(dispatcher);
  register_video_edit_commands(dispatcher);
  register_x_commands(dispatcher);
  register_video_commands(dispatcher);
  register_generation_commands(dispatcher);
  register_backup_commands(dispatcher);
  // What a closing window waits for. Generation, video and X calls are not
  // among them: they spend their time on the network and are abandoned.
  dispatcher.mark_writes({"import_vault_backup_cmd", "export_vault_backup_cmd", "export_image", "save_to_vault",
                          "delete_vault_item", "toggle_vault_favorite", "save_brand_kit_cmd", "set_brand_watermark"});
  // What can block for long: the network, ffmpeg, whole-vault copies, a copy
  // to where the user chose, and the opener (some wait until the program they
  // start ends). The rest reads or writes the vault and answers at once.
  dispatcher.mark_long({"connect_x_account", "get_x_user", "post_to_x", "generate_images", "generate_video",
                        "improve_prompt", "generate_caption", "probe_video_duration", "export_edited_video",
                        "trim_video", "stitch_videos", "apply_format_to_image", "export_vault_backup_cmd",
                        "import_vault_backup_cmd", "reveal_vault_data_folder", "export_image"});
  // What answers from memory alone and so runs on the window's main loop: the
  // data folder's path, fixed at start-up. Nothing that reads the database (its
  // lock), the keyring (D-Bus), a file or the network belongs here: any of
  // them can stall the window.
  dispatcher.mark_on_calling_thread({"get_app_data_path"});
}

}  // namespace pixorra::commands
