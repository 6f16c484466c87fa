#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include "commands/records.h"
#include "support/bounded_wait.h"
#include "support/thread_state.h"

namespace pixorra::commands {
namespace {

using json::Json;

// Runs one call through the dispatcher and waits for its single answer.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() : dispatcher(std::make_shared<AppState>(), [](std::string_view, const Json&) {}) {
    dispatcher.add<std::optional<std::string>, bool>(
        "list_vault_items", {"search", "favoritesOnly"},
        [](const CommandContext&, std::optional<std::string> search, bool favorites) -> Result<Json> {
          return Json::array({search ? Json(*search) : Json(nullptr), favorites});
        });
    dispatcher.add<SaveToVaultRequest>(
        "save_to_vault", {"request"},
        [](const CommandContext&, SaveToVaultRequest r) -> Result<std::string> { return r.prompt; });
    dispatcher.add<std::vector<EditSegment>, std::optional<std::string>, std::optional<CaptionBurnOptions>>(
        "export_edited_video", {"segments", "prompt", "caption"},
        [](const CommandContext&, std::vector<EditSegment> segments, std::optional<std::string>,
           std::optional<CaptionBurnOptions> caption) -> Result<Json> {
          return Json::array({segments.size(), caption ? Json(caption->font_size) : Json(nullptr)});
        });
    dispatcher.add<>("disconnect_x_account", {}, [](const CommandContext&) -> Result<void> { return {}; });
    dispatcher.add<>("get_secrets_debug", {}, [](const CommandContext&) -> Result<int> {
      return fail(AppError::other("Failed to save xAI API key"));
    });
  }

  Reply call(std::string name, Payload payload) {
    std::promise<Reply> answer;
    auto future = answer.get_future();
    bool started = dispatcher.dispatch_command(
        {name, std::move(payload), [&answer](Reply reply) { answer.set_value(std::move(reply)); }});
    EXPECT_TRUE(started);
    return testing::get_within(future, "the answer to " + name);
  }

  Reply call_json(std::string name, std::string_view args) {
    return call(std::move(name), Payload::from_json(json::parse_keep_duplicates(args).value()));
  }

  Dispatcher dispatcher;
};

TEST_F(DispatchTest, NamesMatchExactlyAndCaseSensitively) {
  for (const char* name : {"List_vault_items", "list_vault_items ", "list_vault_item", ""}) {
    EXPECT_FALSE(dispatcher.dispatch_command(
        {name, Payload::from_json(Json::object()), [](Reply) { FAIL() << "an unknown command must not answer"; }}));
  }
  EXPECT_EQ(command_not_found_text("List_vault_items"), "Command List_vault_items not found");
}

struct ArgCase {
  const char* command;
  const char* args;
  bool ok;
  const char* json;
};

TEST_F(DispatchTest, ArgumentsAreReadOrRejectedWithTheFrame) {
  const ArgCase cases[] = {
      {"list_vault_items", R"({"favoritesOnly":false})", true, R"([null,false])"},
      {"list_vault_items", R"({"search":null,"favoritesOnly":true})", true, R"([null,true])"},
      {"list_vault_items", R"({"search":"cat","favoritesOnly":true,"other":1})", true, R"(["cat",true])"},
      {"list_vault_items", R"({"search":"cat"})", false,
       R"("invalid args `favoritesOnly` for command `list_vault_items`: command list_vault_items missing required key favoritesOnly")"},
      {"list_vault_items", R"({"search":5,"favoritesOnly":"x"})", false,
       R"("invalid args `search` for command `list_vault_items`: invalid type: integer `5`, expected a string")"},
      {"list_vault_items", R"([true])", false,
       R"("invalid args `favoritesOnly` for command `list_vault_items`: command list_vault_items missing required key favoritesOnly")"},
      {"save_to_vault", R"({"request":{"prompt":"p","filePath":"/f"}})", false,
       R"("invalid args `request` for command `save_to_vault`: missing field `isFavorite`")"},
      {"save_to_vault", R"({"request":{"prompt":"p","filePath":"/f","isFavorite":false,"x":1}})", true, R"("p")"},
      {"save_to_vault", R"({"request":{"prompt":"p","prompt":"q","filePath":"/f","isFavorite":false}})", false,
       R"("invalid args `request` for command `save_to_vault`: duplicate field `prompt`")"},
      {"save_to_vault", R"({"request":"p"})", false,
       R"("invalid args `request` for command `save_to_vault`: invalid type: string \"p\", expected struct SaveToVaultRequest")"},
      {"export_edited_video", R"({"segments":[["/a",0,1],["/b",1,2.5]],"caption":null})", true, R"([2,null])"},
      {"export_edited_video", R"({"segments":[["/a",0]]})", false,
       R"("invalid args `segments` for command `export_edited_video`: invalid length 2, expected struct EditSegment with 3 elements")"},
      {"export_edited_video", R"({"segments":[],"caption":{"text":"t","position":"top","fontSize":12.5}})", false,
       R"("invalid args `caption` for command `export_edited_video`: invalid type: floating point `12.5`, expected u32")"},
      {"export_edited_video", R"({"segments":[],"caption":["t","bottom",40]})", true, R"([0,40])"},
      {"disconnect_x_account", R"({})", true, "null"},
      {"get_secrets_debug", R"({})", false, R"("Failed to save xAI API key")"},
  };
  for (const auto& c : cases) {
    auto reply = call_json(c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(reply.json, c.json) << c.command << " " << c.args;
  }
}

TEST_F(DispatchTest, BytesPayloadFailsTheFirstArgument) {
  auto reply = call("list_vault_items", Payload::bytes());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(
      reply.json,
      R"("invalid args `search` for command `list_vault_items`: command list_vault_items expected a value for key search but the IPC call used a bytes payload")");
  // A command without arguments does not read the payload at all.
  EXPECT_EQ(call("disconnect_x_account", Payload::bytes()).json, "null");
}

TEST_F(DispatchTest, CallsRunConcurrentlyOffTheCallingThread) {
  // Calls that each wait for all the others can only finish if all run at once.
  constexpr int kCalls = Dispatcher::workers(Lane::Quick);
  std::latch all_started(kCalls);
  const auto caller = std::this_thread::get_id();
  dispatcher.add<>("generate_video", {}, [&](const CommandContext&) -> Result<bool> {
    all_started.count_down();
    EXPECT_TRUE(testing::eventually([&] { return all_started.try_wait(); })) << "not all calls started";
    return std::this_thread::get_id() != caller;
  });
  std::vector<std::future<Reply>> answers;
  std::vector<std::promise<Reply>> promises(kCalls);
  for (auto& p : promises) {
    answers.push_back(p.get_future());
    ASSERT_TRUE(dispatcher.dispatch_command(
        {"generate_video", Payload::from_json(Json::object()), [&p](Reply r) { p.set_value(std::move(r)); }}));
  }
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(a.get().json, "true");
  }
}

// A command that answers from memory runs before dispatch returns, on the
// caller's thread; every other command still hops to a worker.
TEST_F(DispatchTest, CommandsMarkedForTheCallingThreadAnswerBeforeDispatchReturns) {
  const auto caller = std::this_thread::get_id();
  auto where = [caller](const CommandContext&) -> Result<std::string> {
    return std::this_thread::get_id() == caller ? "caller" : "worker";
  };
  dispatcher.add<>("get_app_data_path", {}, where);
  dispatcher.add<>("get_usage_stats", {}, where);
  dispatcher.place(Lane::CallingThread, {"get_app_data_path"});

  std::optional<Reply> at_once;
  ASSERT_TRUE(dispatcher.dispatch_command(
      {"get_app_data_path", Payload::from_json(Json::object()), [&](Reply r) { at_once = std::move(r); }}));
  ASSERT_TRUE(at_once) << "no answer when dispatch returned";
  EXPECT_EQ(at_once->json, R"("caller")");
  EXPECT_EQ(call_json("get_usage_stats", "{}").json, R"("worker")");
}

// The largest number of command bodies running at once.
struct Concurrency {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  void enter() {
    int current = ++now;
    for (int seen = peak; current > seen && !peak.compare_exchange_weak(seen, current);) {
    }
  }
  void leave() { --now; }
};

int process_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// A burst of quick calls that contend for one lock (as vault calls contend for
// the database) runs on a bounded number of threads, and every call answers.
TEST_F(DispatchTest, ABurstOfQuickCallsStaysWithinTheBoundAndAllAnswer) {
  constexpr int kCalls = 6000;
  Concurrency bodies;
  std::mutex database;
  std::atomic<int> peak_threads{0};
  dispatcher.add<>("get_usage_stats", {}, [&](const CommandContext&) -> Result<void> {
    bodies.enter();
    {
      std::lock_guard lock(database);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    int threads = process_threads();
    for (int seen = peak_threads; threads > seen && !peak_threads.compare_exchange_weak(seen, threads);) {
    }
    bodies.leave();
    return {};
  });
  const int threads_before = process_threads();
  std::atomic<int> answered{0};
  std::promise<void> all_answered;
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(dispatcher.dispatch_command({"get_usage_stats", Payload::from_json(Json::object()), [&](Reply r) {
                                               EXPECT_TRUE(r.ok);
                                               if (++answered == kCalls) all_answered.set_value();
                                             }}));
  }
  ASSERT_EQ(all_answered.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  EXPECT_LE(bodies.peak, static_cast<int>(Dispatcher::workers(Lane::Quick)));
  EXPECT_LE(peak_threads, threads_before + static_cast<int>(Dispatcher::workers(Lane::Quick)));
}

// Long calls that fill their workers (and more waiting behind them) never hold
// up a quick call; the waiting ones run as workers come free.
TEST_F(DispatchTest, LongCallsFillingTheirShareNeverStopAQuickOne) {
  constexpr int kLong = Dispatcher::workers(Lane::Service) + 8;
  Concurrency bodies;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  dispatcher.add<>("generate_video", {}, [&](const CommandContext&) -> Result<void> {
    bodies.enter();
    EXPECT_EQ(released.wait_for(testing::kWaitLimit), std::future_status::ready) << "never released";
    bodies.leave();
    return {};
  });
  dispatcher.place(Lane::Service, {"generate_video"});
  std::atomic<int> answered{0};
  std::promise<void> all_answered;
  for (int i = 0; i < kLong; ++i) {
    ASSERT_TRUE(dispatcher.dispatch_command({"generate_video", Payload::from_json(Json::object()), [&](Reply) {
                                               if (++answered == kLong) all_answered.set_value();
                                             }}));
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (bodies.now < static_cast<int>(Dispatcher::workers(Lane::Service)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(bodies.now, static_cast<int>(Dispatcher::workers(Lane::Service)));

  std::promise<Reply> quick;
  auto quick_answer = quick.get_future();
  ASSERT_TRUE(dispatcher.dispatch_command(
      {"disconnect_x_account", Payload::from_json(Json::object()), [&](Reply r) { quick.set_value(std::move(r)); }}));
  ASSERT_EQ(quick_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(quick_answer.get().json, "null");
  EXPECT_EQ(answered, 0);

  release.set_value();
  ASSERT_EQ(all_answered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(bodies.peak, static_cast<int>(Dispatcher::workers(Lane::Service)));
}

TEST_F(DispatchTest, EveryCallSeesTheSameSharedState) {
  auto state = std::make_shared<AppState>();
  Dispatcher own(state, [](std::string_view, const Json&) {});
  std::mutex mutex;
  std::set<const AppState*> seen;
  own.add<>("get_usage_stats", {}, [&](const CommandContext& context) -> Result<void> {
    std::lock_guard lock(mutex);
    seen.insert(&context.state);
    return {};
  });
  std::vector<std::promise<Reply>> promises(4);
  for (auto& p : promises) {
    own.dispatch_command({"get_usage_stats", Payload::from_json(Json::object()), [&p](Reply r) { p.set_value(r); }});
  }
  for (auto& p : promises) testing::get_within(p.get_future(), "a call's answer");
  EXPECT_EQ(seen, std::set<const AppState*>{state.get()});
}

TEST_F(DispatchTest, EventsReachTheSink) {
  std::vector<std::string> events;
  std::mutex mutex;
  Dispatcher own(std::make_shared<AppState>(), [&](std::string_view name, const Json& payload) {
    std::lock_guard lock(mutex);
    events.push_back(std::string(name) + "=" + json::dump_compact(payload));
  });
  own.add<>("generate_video", {}, [](const CommandContext& context) -> Result<void> {
    context.emit("video-progress", Json("Rendering\u2026"));
    return {};
  });
  std::promise<Reply> done;
  own.dispatch_command({"generate_video", Payload::from_json(Json::object()), [&](Reply r) { done.set_value(r); }});
  testing::get_within(done.get_future(), "the call's answer");
  EXPECT_EQ(events, std::vector<std::string>{"video-progress=\"Rendering\u2026\""});
}

TEST_F(DispatchTest, ALibraryExceptionBecomesAFailureNotACrash) {
  dispatcher.add<>("get_app_data_path", {},
                   [](const CommandContext&) -> Result<std::string> { throw std::runtime_error("boom"); });
  auto reply = call_json("get_app_data_path", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, R"("internal error: boom")");
}

// Closing the window waits for writes under way, never for reads or network
// calls, and lets no new write begin.
TEST_F(DispatchTest, FinishingWaitsForWritesInFlightOnly) {
  std::latch write_started(1);
  std::promise<void> release_write;
  std::shared_future<void> write_released = release_write.get_future().share();
  std::atomic<bool> write_done{false};
  std::promise<void> release_read;
  std::shared_future<void> read_released = release_read.get_future().share();
  dispatcher.add<>("export_vault_backup_cmd", {}, [&](const CommandContext&) -> Result<void> {
    write_started.count_down();
    EXPECT_EQ(write_released.wait_for(testing::kWaitLimit), std::future_status::ready) << "never released";
    write_done = true;
    return {};
  });
  dispatcher.add<>("generate_video", {}, [&](const CommandContext&) -> Result<void> {
    EXPECT_EQ(read_released.wait_for(testing::kWaitLimit), std::future_status::ready) << "never released";
    return {};
  });
  dispatcher.mark_writes({"export_vault_backup_cmd"});

  std::promise<Reply> write_answer, read_answer;
  ASSERT_TRUE(dispatcher.dispatch_command({"export_vault_backup_cmd", Payload::from_json(Json::object()),
                                           [&](Reply r) { write_answer.set_value(std::move(r)); }}));
  ASSERT_TRUE(dispatcher.dispatch_command(
      {"generate_video", Payload::from_json(Json::object()), [&](Reply r) { read_answer.set_value(std::move(r)); }}));
  ASSERT_TRUE(testing::eventually([&] { return write_started.try_wait(); })) << "the write never started";

  // The finish waits for the write: it blocks, and stays unfinished.
  std::atomic<pid_t> finisher = 0;
  auto finishing = std::async(std::launch::async, [&] {
    finisher = testing::current_thread_id();
    dispatcher.finish_writes();
  });
  auto finished = [&] { return finishing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  EXPECT_TRUE(testing::eventually([&] { return finished() || (finisher != 0 && testing::is_blocked(finisher)); }));
  EXPECT_FALSE(finished()) << "the finish did not wait for the write under way";
  release_write.set_value();
  ASSERT_EQ(finishing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(write_done);  // and the read is still under way

  auto refused = call_json("export_vault_backup_cmd", "{}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("The program is closing")");
  EXPECT_TRUE(call_json("disconnect_x_account", "{}").ok);

  release_read.set_value();
  testing::get_within(read_answer.get_future(), "the read's answer");
  testing::get_within(write_answer.get_future(), "the write's answer");
}

constexpr Lane kLanes[] = {Lane::Quick, Lane::VaultWrites, Lane::Keyring, Lane::Service,
                           Lane::Media, Lane::Files,       Lane::Opener};

std::string lane_command(Lane lane) {
  return "lane_" + std::to_string(static_cast<int>(lane));
}

// Waits until `count` reaches `wanted`; false when `limit` passes first.
bool reaches(const std::atomic<int>& count, int wanted, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (count < wanted) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A lane filled past its bound with calls that wait on something that never
// comes leaves every other lane answering; its own waiting calls run, within
// its bound, once the first come free.
TEST(DispatchLanes, AFullLaneHoldsUpNoOther) {
  for (Lane full : kLanes) {
    SCOPED_TRACE("full lane " + lane_command(full));
    Dispatcher dispatcher(std::make_shared<AppState>(), [](std::string_view, const Json&) {});
    Concurrency bodies;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (Lane lane : kLanes) {
      dispatcher.add<>(lane_command(lane), {}, [&, lane, full](const CommandContext&) -> Result<void> {
        if (lane != full) return {};
        bodies.enter();
        released.wait();
        bodies.leave();
        return {};
      });
      dispatcher.place(lane, {lane_command(lane)});
    }
    const int bound = static_cast<int>(Dispatcher::workers(full));
    const int calls = bound + 2;
    std::atomic<int> answered{0};
    std::promise<void> all_answered;
    for (int i = 0; i < calls; ++i) {
      ASSERT_TRUE(dispatcher.dispatch_command({lane_command(full), Payload::from_json(Json::object()), [&](Reply) {
                                                 if (++answered == calls) all_answered.set_value();
                                               }}));
    }
    ASSERT_TRUE(reaches(bodies.now, bound, std::chrono::seconds(30))) << bodies.now << " of " << bound << " started";

    for (Lane other : kLanes) {
      if (other == full) continue;
      std::promise<Reply> answer;
      auto future = answer.get_future();
      ASSERT_TRUE(dispatcher.dispatch_command(
          {lane_command(other), Payload::from_json(Json::object()), [&](Reply r) { answer.set_value(std::move(r)); }}));
      ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready)
          << lane_command(other) << " waited behind the full lane";
      EXPECT_TRUE(future.get().ok);
    }
    EXPECT_EQ(answered, 0);

    release.set_value();
    ASSERT_EQ(all_answered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << answered << " of " << calls << " answered";
    EXPECT_EQ(bodies.peak, bound);
  }
}

// The vault's writes land in the order they were called, one at a time.
TEST(DispatchLanes, VaultWritesRunOneAtATimeInCallOrder) {
  Dispatcher dispatcher(std::make_shared<AppState>(), [](std::string_view, const Json&) {});
  Concurrency bodies;
  std::mutex mutex;
  std::vector<std::uint32_t> order;
  dispatcher.add<std::uint32_t>("toggle_vault_favorite", {"index"},
                                [&](const CommandContext&, std::uint32_t index) -> Result<void> {
                                  bodies.enter();
                                  {
                                    std::lock_guard lock(mutex);
                                    order.push_back(index);
                                  }
                                  std::this_thread::yield();
                                  bodies.leave();
                                  return {};
                                });
  dispatcher.place(Lane::VaultWrites, {"toggle_vault_favorite"});
  constexpr std::uint32_t kCalls = 200;
  std::atomic<std::uint32_t> answered{0};
  std::promise<void> all_answered;
  for (std::uint32_t i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(
        dispatcher.dispatch_command({"toggle_vault_favorite", Payload::from_json(Json{{"index", i}}), [&](Reply) {
                                       if (++answered == kCalls) all_answered.set_value();
                                     }}));
  }
  ASSERT_EQ(all_answered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::vector<std::uint32_t> expected(kCalls);
  std::iota(expected.begin(), expected.end(), 0u);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(bodies.peak, 1);
}

}  // namespace
}  // namespace pixorra::commands
