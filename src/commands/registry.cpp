#include "commands/registry.h"

#include <array>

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
namespace {

constexpr bool kWrites = true;
constexpr bool kReads = false;

// Each command on the lane of what it can wait on longest. A command that also
// waits on something else briefly (a generation's key read, its vault row at
// the end) keeps that wait inside its own lane. Quick commands wait on nothing
// but the database's lock (held for long only while a restore swaps the files
// in or a backup copies vault.db): never on a restore's hold of the writes,
// the keyring, a service, ffmpeg or a file where the user chose.
constexpr std::array kPlacements = {
    CommandPlacement{"list_vault_items", Lane::Quick, kReads},
    CommandPlacement{"get_usage_stats", Lane::Quick, kReads},
    CommandPlacement{"get_brand_kit", Lane::Quick, kReads},
    // A restore holds every vault write until the restored vault is in place:
    // what waits for it waits here, one at a time, in the order called.
    CommandPlacement{"save_to_vault", Lane::VaultWrites, kWrites},
    CommandPlacement{"toggle_vault_favorite", Lane::VaultWrites, kWrites},
    CommandPlacement{"delete_vault_item", Lane::VaultWrites, kWrites},
    CommandPlacement{"import_vault_backup_cmd", Lane::VaultWrites, kWrites},
    // A locked or hung keyring keeps these until the bus gives up on it.
    CommandPlacement{"get_setup_status", Lane::Keyring, kReads},
    CommandPlacement{"save_secrets", Lane::Keyring, kReads},
    CommandPlacement{"get_secrets_masked", Lane::Keyring, kReads},
    CommandPlacement{"get_secrets_debug", Lane::Keyring, kReads},
    CommandPlacement{"get_x_auth_status", Lane::Keyring, kReads},
    CommandPlacement{"disconnect_x_account", Lane::Keyring, kReads},
    // Generation, video and X calls spend their time on the network (a video
    // polls for minutes) and are abandoned when the window closes.
    CommandPlacement{"generate_images", Lane::Service, kReads},
    CommandPlacement{"generate_video", Lane::Service, kReads},
    CommandPlacement{"improve_prompt", Lane::Service, kReads},
    CommandPlacement{"generate_caption", Lane::Service, kReads},
    CommandPlacement{"post_to_x", Lane::Service, kReads},
    CommandPlacement{"get_x_user", Lane::Service, kReads},
    CommandPlacement{"connect_x_account", Lane::Service, kReads},
    CommandPlacement{"probe_video_duration", Lane::Media, kReads},
    CommandPlacement{"export_edited_video", Lane::Media, kReads},
    CommandPlacement{"trim_video", Lane::Media, kReads},
    CommandPlacement{"stitch_videos", Lane::Media, kReads},
    CommandPlacement{"apply_format_to_image", Lane::Media, kReads},
    CommandPlacement{"export_vault_backup_cmd", Lane::Files, kWrites},
    CommandPlacement{"export_image", Lane::Files, kWrites},
    CommandPlacement{"save_brand_kit_cmd", Lane::Files, kWrites},
    CommandPlacement{"set_brand_watermark", Lane::Files, kWrites},
    CommandPlacement{"read_image_as_data_url", Lane::Files, kReads},
    // Some openers return only when the program they start ends.
    CommandPlacement{"reveal_vault_data_folder", Lane::Opener, kReads},
    // Answers the data folder start-up fixed, from memory: it runs on the
    // window's main loop. Nothing that reads the database (its lock), the
    // keyring (D-Bus), a file or the network belongs here: any of them can
    // stall the window.
    CommandPlacement{"get_app_data_path", Lane::CallingThread, kReads},
};

}  // namespace

std::span<const CommandPlacement> command_placements() {
  return kPlacements;
}

void register_all_commands(Dispatcher& dispatcher) {
  register_setup_commands(dispatcher);
  register_vault_commands(dispatcher);
  register_file_commands(dispatcher);
  register_brand_commands(dispatcher);
  register_video_edit_commands(dispatcher);
  register_x_commands(dispatcher);
  register_video_commands(dispatcher);
  register_generation_commands(dispatcher);
  register_backup_commands(dispatcher);
  for (const auto& placement : kPlacements) {
    dispatcher.place(placement.lane, {placement.name});
    if (placement.writes) dispatcher.mark_writes({placement.name});
  }
}

}  // namespace pixorra::commands
