#include "lib.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "backup/restore.h"
#include "commands/app_state.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "db/database.h"
#include "grok/grok_client.h"
#include "http/service_origins.h"
#include "platform/app_config.h"
#include "platform/app_context.h"
#include "platform/application.h"
#include "platform/embedded_assets.h"
#include "platform/event_hub.h"
#include "platform/single_instance.h"
#include "platform/start_failure_window.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "storage/migration.h"
#include "storage/start_check.h"
#include "storage/unfinished_writes.h"
#include "x_api/x_api_client.h"

namespace pixorra {
namespace {

using platform::StartStep;

constexpr int kFatalStatus = 101;

// What a failed start tells the user in a window besides the report.
struct StartState {
  bool automation = false;
  std::optional<std::filesystem::path> data_dir;
};
StartState start_state;

// The report alone: the thread and source position, then the message.
void report(std::string_view message, std::source_location where) {
  std::string_view file = where.file_name();
  if (auto src = file.rfind("/src/"); src != std::string_view::npos) file.remove_prefix(src + 1);
  std::fprintf(stderr, "thread 'main' failed at %.*s:%u:\n%.*s\n", static_cast<int>(file.size()), file.data(),
               where.line(), static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

// A fatal start-up failure: the report, then, when there is a display, the
// same in words in a window (a user who started from the menu sees no
// terminal), then the end.
[[noreturn]] void fatal(StartStep step, const AppError& error,
                        std::source_location where = std::source_location::current()) {
  report(std::string(platform::report_text(step)) + ": " + error.debug(), where);
  platform::show_start_failure(platform::start_failure_words(step, error, start_state.data_dir),
                               start_state.automation);
  std::exit(kFatalStatus);
}

bool has_flag(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == flag) return true;
  }
  return false;
}

}  // namespace

int run(int argc, char** argv) {
  // Only a WebDriver session may drive the window; any other start must not
  // open WebKit's unauthenticated inspector port.
  bool automation = has_flag(argc, argv, "--automation");
  start_state.automation = automation;
  if (!automation) {
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }

  // What the program, SQLite and ffmpeg write into the data folder is the user's alone.
  storage::use_private_file_modes();

  // One running program per user: a later start brings the first one's window
  // to the front and ends here, before it reads or writes any of its files.
  auto instance = platform::SingleInstance::claim(platform::kIdentifier);
  if (!instance.primary()) {
    if (auto asked = instance.activate_primary(); !asked) fatal(StartStep::reach_running, asked.error());
    std::fputs("Pixorra is already running: its window was brought to the front\n", stderr);
    return 0;
  }
  // The bus cannot tell of a program started in another session or without
  // one: the data folder itself is locked before anything in it is touched.
  auto data_dir = storage::app_data_dir();
  if (!data_dir) fatal(StartStep::find_data_folder, data_dir.error());
  start_state.data_dir = *data_dir;
  auto data_lock = storage::lock_data_dir(*data_dir);
  if (!data_lock) fatal(StartStep::lock_data_folder, data_lock.error());

  // The two halves of preparing the data folder, each named in what a failure says.
  if (auto moved = storage::move_earlier_credentials(); !moved) fatal(StartStep::move_credentials, moved.error());
  if (auto copied = storage::copy_earlier_vault(); !copied) fatal(StartStep::copy_earlier_vault, copied.error());
  storage::make_private(*data_dir);
  // A restore that a killed run left behind is finished or thrown away before
  // the database opens; when that fails the vault as it stands is still used.
  if (auto finished = backup::finish_interrupted_restore(*data_dir); !finished) {
    std::fprintf(stderr, "could not finish an interrupted restore: %s\n", finished.error().display().c_str());
  }
  // Partial exports that a killed run left beside the user's destinations.
  if (auto removed = storage::remove_unfinished_writes(*data_dir); !removed) {
    std::fprintf(stderr, "could not remove an unfinished export: %s\n", removed.error().display().c_str());
  }
  auto database = storage::open_at_start(*data_dir / "vault.db");
  if (!database) fatal(StartStep::open_vault, database.error());
  // A vault that opens but cannot be written would lose every paid generation:
  // the start stops before anything can be bought.
  auto media_dir = storage::vault_media_dir();
  if (!media_dir) fatal(StartStep::write_vault, media_dir.error());
  if (auto writable = storage::check_writable(*data_dir / "vault.db", *media_dir); !writable) {
    fatal(StartStep::write_vault, writable.error());
  }
  // A damaged vault set aside is told where the user looks: over the window,
  // at every start until the user has closed the message.
  std::vector<platform::StartupMessage> messages;
  for (auto& notice : storage::unseen_damage_notices(*data_dir / "vault.db")) {
    auto message = storage::damage_message(notice, *data_dir / "vault.db");
    std::fprintf(stderr, "%s: %s\n", message.title.c_str(), message.text.c_str());
    messages.push_back({message.title, message.text, *data_dir, [notice] { storage::mark_seen(notice); }});
  }
  std::shared_ptr<db::Database> db = std::move(*database);

  // The service origins: compile-time defaults, overridable for tests.
  auto origins = http::service_origins_from_environment();
  if (!origins) fatal(StartStep::read_service_origins, origins.error());
  auto grok_client = std::make_shared<grok::GrokClient>(origins->xai);
  auto x_client = std::make_shared<x_api::XApiClient>(x_api::XSettings::from_origins(*origins));

  platform::Application app(automation);
  app.plugin("opener").plugin("dialog").plugin("fs").plugin("store");
  instance.on_activate([&app](const std::string& startup_id) { app.present(startup_id); });
  for (auto& message : messages) app.tell_at_start(std::move(message));

  auto state = std::make_shared<const commands::AppState>(
      commands::AppState{db, grok_client, x_client, app.opener(), *data_dir});
  auto events = std::make_shared<platform::EventHub>();
  commands::Dispatcher dispatcher(state, events->sink());
  commands::register_all_commands(dispatcher);

  std::optional<platform::AppContext> context;
  auto started = platform::run_on_context_thread([&] {
    auto built = platform::build_context(platform::embedded_page_assets(), *origins);
    if (!built) {
      std::fprintf(stderr, "thread 'context' failed: %s\n", built.error().debug().c_str());
      std::fputs("the generated application context failed during its creation\n", stderr);
      std::fflush(stderr);
      // The main thread waits for this one and has shown nothing yet.
      platform::show_start_failure(
          platform::start_failure_words(StartStep::build_context, built.error(), start_state.data_dir),
          start_state.automation);
      std::_Exit(kFatalStatus);
    }
    context.emplace(std::move(*built));
  });
  if (!started) fatal(StartStep::start_context_thread, started.error());

  auto ran = app.run(std::move(*context), dispatcher, events);
  if (!ran) fatal(StartStep::run_application, ran.error());
  // The window is gone. Writes under way finish (a restore, an export, a
  // save); reads and network calls are abandoned with the process, which ends
  // here without running destructors under their feet.
  dispatcher.finish_writes();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace pixorra
