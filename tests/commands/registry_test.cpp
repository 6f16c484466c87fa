#include "commands/registry.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "db/database.h"
#include "support/temp_data_home.h"

namespace pixorra::commands {
namespace {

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
