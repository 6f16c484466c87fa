#include "commands/registry.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup/restore.h"
#include "db/database.h"
#include "grok/grok_client.h"
#include "platform/opener.h"
#include "storage/secrets.h"
#include "support/media_fixtures.h"
#include "support/raw_http_server.h"
#include "support/temp_data_home.h"

namespace pixorra::commands {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

using Answer = std::shared_future<Reply>;

// What "well under a second" allows a read that waits on nothing.
constexpr auto kReadBound = 1s;
// For calls doing real work (ffmpeg, a backup) on a loaded machine.
constexpr auto kWorkBound = 60s;

// The real commands over a real vault, called the way the page calls them,
// without waiting: each call's answer arrives when it comes.
class WaitingCalls : public ::testing::Test {
 protected:
  WaitingCalls() {
    state_->db = db::Database::open(home_.data_dir() / "vault.db").value();
    state_->opener = std::make_shared<platform::RecordingOpener>();
    register_all_commands(dispatcher_);
  }

  // A test ends only after its calls, which use its data folder (what they
  // waited on is released by then).
  void TearDown() override {
    for (const auto& answer : started_) {
      if (!answers_within(answer, kWorkBound)) ADD_FAILURE() << "a call never answered";
    }
  }

  Answer start(const std::string& name, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<Reply>>();
    Answer answer = promise->get_future().share();
    bool found = dispatcher_.dispatch_command(
        {name, Payload::from_json(std::move(args)), [promise](Reply reply) { promise->set_value(std::move(reply)); }});
    EXPECT_TRUE(found) << name;
    started_.push_back(answer);
    return answer;
  }

  static bool answers_within(const Answer& answer, std::chrono::milliseconds limit) {
    return answer.wait_for(limit) == std::future_status::ready;
  }

  // Every call answers once what it waits on is released.
  static void expect_all_answer(const std::vector<Answer>& answers, std::string_view what, bool ok) {
    for (std::size_t i = 0; i < answers.size(); ++i) {
      ASSERT_TRUE(answers_within(answers[i], kWorkBound)) << what << " " << i << " never answered";
      EXPECT_EQ(answers[i].get().ok, ok) << what << " " << i << ": " << answers[i].get().json;
    }
  }

  static Json save_request(const std::string& prompt) {
    return {{"request", {{"prompt", prompt}, {"filePath", "/nowhere.png"}, {"isFavorite", false}}}};
  }

  std::vector<std::string> listed_prompts() {
    std::vector<std::string> prompts;
    for (const auto& item : state_->db->list_vault_items(std::nullopt, false).value()) prompts.push_back(item.prompt);
    return prompts;
  }

  testing::TempDataHome home_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  Dispatcher dispatcher_{state_, [](std::string_view, const Json&) {}};
  std::vector<Answer> started_;
};

// Holds a restore at its "checked" step, with the vault's writes held, until
// released (at the latest when it goes out of scope).
class HeldRestore {
 public:
  HeldRestore() {
    backup::set_restore_hook([this](std::string_view step) {
      if (step != "checked") return;
      held_.set_value();
      released_.wait();
    });
  }
  ~HeldRestore() {
    release();
    backup::set_restore_hook(nullptr);
  }
  bool reached_within(std::chrono::seconds limit) { return held_future_.wait_for(limit) == std::future_status::ready; }
  void release() {
    if (!released_flag_) release_.set_value();
    released_flag_ = true;
  }

 private:
  std::promise<void> held_;
  std::future<void> held_future_ = held_.get_future();
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool released_flag_ = false;
};

TEST_F(WaitingCalls, SavesWaitingForARestoreLeaveReadsFree) {
  ASSERT_TRUE(start("save_to_vault", save_request("in the archive")).get().ok);
  const auto archive = home_.root() / "backup.zip";
  ASSERT_TRUE(start("export_vault_backup_cmd", {{"destinationPath", archive.string()}}).get().ok);
  ASSERT_TRUE(start("save_to_vault", save_request("replaced by the restore")).get().ok);

  HeldRestore restore;
  Answer import = start("import_vault_backup_cmd", {{"sourcePath", archive.string()}});
  ASSERT_TRUE(restore.reached_within(kWorkBound)) << "the restore never reached its check";

  constexpr int kSaves = 24;
  std::vector<Answer> saves;
  for (int i = 0; i < kSaves; ++i) saves.push_back(start("save_to_vault", save_request("save " + std::to_string(i))));
  Answer listing = start("list_vault_items", {{"favoritesOnly", false}});
  Answer stats = start("get_usage_stats");
  EXPECT_TRUE(answers_within(listing, kReadBound))
      << "the vault listing waited behind " << kSaves << " saves held by a restore";
  EXPECT_TRUE(answers_within(stats, kReadBound)) << "the statistics waited behind saves held by a restore";
  for (int i = 0; i < kSaves; ++i) EXPECT_FALSE(answers_within(saves[i], 0ms)) << "save " << i << " did not wait";

  restore.release();
  ASSERT_TRUE(answers_within(import, kWorkBound)) << "the restore never ended";
  EXPECT_TRUE(import.get().ok) << import.get().json;
  expect_all_answer(saves, "save", true);
  expect_all_answer({listing, stats}, "read", true);

  // Every save landed in the restored vault, in the order made (newest first).
  std::vector<std::string> expected;
  for (int i = kSaves - 1; i >= 0; --i) expected.push_back("save " + std::to_string(i));
  expected.push_back("in the archive");
  EXPECT_EQ(listed_prompts(), expected);
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// The process that owns the Secret Service's name on this test's own bus.
pid_t secret_service_pid() {
  GError* raw_error = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!bus) return -1;
  std::unique_ptr<GVariant, VariantUnref> reply(
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw_error));
  error.reset(raw_error);
  if (!reply) return -1;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return static_cast<pid_t>(pid);
}

std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The keyring daemon stopped (SIGSTOP) for the scope: every request to the
// Secret Service goes unanswered until it continues.
class StoppedKeyring {
 public:
  explicit StoppedKeyring(pid_t pid) : pid_(pid) { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
  ~StoppedKeyring() { resume(); }
  bool stopped() const { return stopped_; }
  void resume() {
    if (stopped_) ::kill(pid_, SIGCONT);
    stopped_ = false;
  }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

TEST_F(WaitingCalls, AHungKeyringLeavesReadsFree) {
  // The store is in use before it hangs, as it is once the program runs.
  ASSERT_TRUE(storage::secrets::save_secret(storage::secrets::kXaiApiKey, "sk-test"));
  pid_t keyring = secret_service_pid();
  ASSERT_GT(keyring, 0) << "no Secret Service on the test's session bus";
  ASSERT_EQ(process_name(keyring).rfind("gnome-keyring", 0), 0u) << process_name(keyring);

  StoppedKeyring hung(keyring);
  ASSERT_TRUE(hung.stopped());
  constexpr int kSecretReads = 16;
  const char* readers[] = {"get_setup_status", "get_secrets_masked", "get_secrets_debug", "get_x_auth_status"};
  std::vector<Answer> reads;
  for (int i = 0; i < kSecretReads; ++i) reads.push_back(start(readers[i % 4]));
  Answer listing = start("list_vault_items", {{"favoritesOnly", false}});
  Answer save = start("save_to_vault", save_request("saved while the keyring hangs"));
  EXPECT_TRUE(answers_within(listing, kReadBound))
      << "the vault listing waited behind " << kSecretReads << " reads of a hung keyring";
  EXPECT_TRUE(answers_within(save, kReadBound)) << "a save waited behind reads of a hung keyring";
  for (int i = 0; i < kSecretReads; ++i) EXPECT_FALSE(answers_within(reads[i], 0ms)) << "read " << i << " did not wait";

  hung.resume();
  expect_all_answer(reads, "secret read", true);
  expect_all_answer({listing, save}, "vault call", true);
  EXPECT_EQ(json::Json::parse(reads[0].get().json)["hasXaiKey"], true);
}

TEST_F(WaitingCalls, ServiceCallsThatNeverEndLeaveBackupsAndVideoWorkFree) {
  testing::RawHttpServer service({testing::RawAct::stall()});
  state_->grok_client = std::make_shared<grok::GrokClient>(service.origin());
  ASSERT_TRUE(storage::secrets::save_secret(storage::secrets::kXaiApiKey, "sk-test"));
  const fs::path folder = testing::fresh_dir("waiting-calls");
  // The trim shortens its clip in place: the probe gets one of its own.
  const fs::path trimmed = folder / "trimmed.mp4", probed = folder / "probed.mp4";
  testing::make_clip(trimmed, {.seconds = 2});
  testing::make_clip(probed, {.seconds = 2});

  // More than fill the workers the service's calls may take.
  constexpr std::size_t kServiceWorkers = Dispatcher::workers(Lane::Service);
  constexpr int kStuck = static_cast<int>(kServiceWorkers) + 8;
  std::vector<Answer> stuck;
  for (int i = 0; i < kStuck; ++i) stuck.push_back(start("improve_prompt", {{"prompt", "a fox"}}));
  auto deadline = std::chrono::steady_clock::now() + kWorkBound;
  while (service.requests().size() < kServiceWorkers && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(service.requests().size(), kServiceWorkers) << "the service calls never all reached the service";

  struct Work {
    std::string what;
    Answer answer;
  };
  Work work[] = {
      {"backup export", start("export_vault_backup_cmd", {{"destinationPath", (folder / "backup.zip").string()}})},
      {"trim", start("trim_video", {{"filePath", trimmed.string()}, {"targetSeconds", 1.0}})},
      {"probe", start("probe_video_duration", {{"filePath", probed.string()}})},
  };
  for (const auto& [what, answer] : work) {
    ASSERT_TRUE(answers_within(answer, kWorkBound))
        << "the " << what << " waited behind " << kStuck << " service calls that never end";
    EXPECT_TRUE(answer.get().ok) << what << ": " << answer.get().json;
  }
  EXPECT_TRUE(fs::exists(folder / "backup.zip"));
  EXPECT_NEAR(json::Json::parse(work[2].answer.get().json).get<double>(), 2.0, 0.1);

  service.stop();
  expect_all_answer(stuck, "service call", false);
}

// Every command of the program is registered and placed once, so none lands
// on the quick workers unplaced.
TEST(CommandPlacements, EveryCommandIsPlacedOnce) {
  const std::set<std::string_view> commands = {
      "get_setup_status",
      "save_secrets",
      "get_secrets_masked",
      "get_secrets_debug",
      "connect_x_account",
      "disconnect_x_account",
      "get_x_auth_status",
      "get_x_user",
      "generate_images",
      "generate_video",
      "probe_video_duration",
      "export_edited_video",
      "trim_video",
      "stitch_videos",
      "improve_prompt",
      "generate_caption",
      "post_to_x",
      "list_vault_items",
      "toggle_vault_favorite",
      "delete_vault_item",
      "save_to_vault",
      "get_brand_kit",
      "save_brand_kit_cmd",
      "set_brand_watermark",
      "apply_format_to_image",
      "export_vault_backup_cmd",
      "import_vault_backup_cmd",
      "reveal_vault_data_folder",
      "get_usage_stats",
      "get_app_data_path",
      "export_image",
      "read_image_as_data_url",
  };
  Dispatcher dispatcher(std::make_shared<AppState>(), [](std::string_view, const Json&) {});
  register_all_commands(dispatcher);
  std::multiset<std::string_view> placed;
  for (const auto& placement : command_placements()) {
    placed.insert(placement.name);
    EXPECT_TRUE(dispatcher.has_command(placement.name)) << placement.name;
    EXPECT_EQ(dispatcher.lane_of(placement.name), placement.lane) << placement.name;
  }
  EXPECT_EQ(std::set<std::string_view>(placed.begin(), placed.end()), commands);
  EXPECT_EQ(placed.size(), commands.size()) << "a command is placed twice";
  EXPECT_EQ(dispatcher.unplaced_commands(), std::vector<std::string>{})
      << "registered without a lane: each would run on the quick lane";
}

// Where the registered commands run: the data folder's path on the caller's
// thread (the window's main loop), anything that reads the vault on a worker.
TEST(Registry, OnlyWhatAnswersFromMemoryRunsOnTheCallingThread) {
  testing::TempDataHome home;
  auto state = std::make_shared<AppState>();
  state->db = db::Database::open(home.data_dir() / "vault.db").value();
  state->data_dir = home.data_dir();
  Dispatcher dispatcher(state, [](std::string_view, const json::Json&) {});
  register_all_commands(dispatcher);
  const auto caller = std::this_thread::get_id();

  std::optional<std::thread::id> path_thread;
  ASSERT_TRUE(dispatcher.dispatch_command({"get_app_data_path", Payload::from_json(json::Json::object()),
                                           [&](Reply) { path_thread = std::this_thread::get_id(); }}));
  EXPECT_EQ(path_thread, caller) << "the path was not answered before dispatch returned";

  std::promise<std::thread::id> stats_thread;
  ASSERT_TRUE(dispatcher.dispatch_command({"get_usage_stats", Payload::from_json(json::Json::object()),
                                           [&](Reply) { stats_thread.set_value(std::this_thread::get_id()); }}));
  auto answered = stats_thread.get_future();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "no answer to get_usage_stats";
  EXPECT_NE(answered.get(), caller);
}

}  // namespace
}  // namespace pixorra::commands
