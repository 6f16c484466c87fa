/*
 * These tests check how the dispatcher finds a command, decodes its arguments, picks a thread for
 * it and delivers its answer. Commands are registered with small bodies that echo their input,
 * count themselves or block on a Gate, so a test can hold calls in flight and look at what else
 * still runs. Calls starts them without blocking and collects their answers as futures, while the
 * fixture's call helpers wait for one answer at a time. Objects that a body captures by reference
 * must be declared before Calls, whose destructor waits for the running bodies.
 */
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

// What held command bodies wait on until the test opens it.
class Gate {
 public:
  // The flag changes under the lock so that a waiter cannot miss the wake-up between testing open_
  // and going to sleep. Nothing closes the gate again, so later passes go straight through.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // Waits until the gate opens; fails the test when it has not within kWaitLimit.
  void pass() {
    std::unique_lock lock(mutex_);
    // This is an expectation and not an exception, so a body whose wait times out still returns
    // and its call still answers.
    EXPECT_TRUE(opened_.wait_for(lock, testing::kWaitLimit, [&] { return open_; })) << "the gate never opened";
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// The calls a test starts. However the test ends (an assertion that returns
// early included) this opens the gates its calls may wait on and waits for
// every call to answer, so no call outlives the test's objects it uses:
// declared after them, it ends before them.
class Calls {
 public:
  // The gates are kept as plain pointers and opened by the destructor, so they must outlive this
  // object.
  explicit Calls(const Dispatcher& dispatcher, std::initializer_list<Gate*> gates = {})
      : dispatcher_(dispatcher), gates_(gates) {}
  // Callbacks in flight hold this object's address, so a copy would have its own count that they
  // never lower.
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;
  ~Calls() {
    // Gates open before the wait; in the other order, held calls could not finish and the wait
    // would run to its limit.
    for (auto* gate : gates_) gate->open();
    std::unique_lock lock(mutex_);
    testing::WaitingFor waiting("the test's calls to answer at its end");
    if (!answered_.wait_for(lock, testing::kWaitLimit, [&] { return running_ == 0; })) {
      testing::give_up_waiting(std::to_string(running_) + " calls still running at the test's end",
                               testing::kWaitLimit);
    }
  }

  // Starts `name` with `args`; its answer comes in the future.
  std::shared_future<Reply> start(const std::string& name, Json args = Json::object()) {
    // Shared with the callback because start returns while the answer may still be pending.
    auto answer = std::make_shared<std::promise<Reply>>();
    std::shared_future<Reply> future = answer->get_future().share();
    {
      std::lock_guard lock(mutex_);
      // Counted before dispatch, because the answer can arrive before dispatch returns, and
      // lowering the count first would take it to -1.
      ++running_;
    }
    bool found = dispatcher_.dispatch_command({name, Payload::from_json(std::move(args)), [this, answer](Reply reply) {
                                                 // The future is filled before the count drops, so a
                                                 // count of zero means that the answers are in place.
                                                 // Notifying under the lock keeps the destructor from
                                                 // finishing while this callback still uses the
                                                 // condition variable.
                                                 answer->set_value(std::move(reply));
                                                 std::lock_guard lock(mutex_);
                                                 --running_;
                                                 answered_.notify_all();
                                               }});
    if (!found) {
      ADD_FAILURE() << name << " is no command";
      std::lock_guard lock(mutex_);
      // An unknown name never answers, so its count is taken back here or the destructor would
      // wait for it.
      --running_;
    }
    return future;
  }

 private:
  const Dispatcher& dispatcher_;
  std::vector<Gate*> gates_;
  std::mutex mutex_;
  std::condition_variable answered_;
  int running_ = 0;
};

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
    // A void result is answered as the JSON text null.
    dispatcher.add<>("disconnect_x_account", {}, [](const CommandContext&) -> Result<void> { return {}; });
    dispatcher.add<>("get_secrets_debug", {}, [](const CommandContext&) -> Result<int> {
      return fail(AppError::other("Failed to save xAI API key"));
    });
  }

  Reply call(std::string name, Payload payload) {
    // The callback refers to this local promise, so the function has to stay here until the answer
    // has come.
    std::promise<Reply> answer;
    auto future = answer.get_future();
    if (!dispatcher.dispatch_command(
            {name, std::move(payload), [&answer](Reply reply) { answer.set_value(std::move(reply)); }})) {
      ADD_FAILURE() << name << " is no command";
      return {};
    }
    return testing::get_within(future, "the answer to " + name);
  }

  Reply call_json(std::string name, std::string_view args) {
    // Repeated keys are kept by this parser, which lets the duplicate-field case reach the
    // argument decoder.
    return call(std::move(name), Payload::from_json(json::parse_keep_duplicates(args).value()));
  }

  Dispatcher dispatcher;
};

TEST_F(DispatchTest, NamesMatchExactlyAndCaseSensitively) {
  // The names differ from a registered one by case, a trailing space, a missing last letter, or
  // are empty; none is trimmed or folded into a match.
  for (const char* name : {"List_vault_items", "list_vault_items ", "list_vault_item", ""}) {
    EXPECT_FALSE(dispatcher.dispatch_command(
        {name, Payload::from_json(Json::object()), [](Reply) { FAIL() << "an unknown command must not answer"; }}));
  }
  EXPECT_EQ(command_not_found_text("List_vault_items"), "Command List_vault_items not found");
}

// One row of the argument table. The json field is the whole reply text, so an expected error is
// written as a quoted JSON string.
struct ArgCase {
  const char* command;
  const char* args;
  bool ok;
  const char* json;
};

TEST_F(DispatchTest, ArgumentsAreReadOrRejectedWithTheFrame) {
  // An absent or null optional reads as empty, so the first row answers [null,false], while an
  // absent bool is an error naming its key. Arguments are checked in declared order: with search 5
  // and favoritesOnly "x", search is the one reported. Unknown keys are ignored. A struct may also
  // come as an array of its fields, so the caption ["t","bottom",40] yields font size 40, but a
  // segment with 2 of its 3 elements is rejected.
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
  // Even though search is optional, a bytes payload is an error for it and not an empty value.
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
  // The latch starts at the worker count, so it reaches zero only when that many bodies have
  // started; with fewer workers the started ones would hold their threads and the rest could not
  // begin.
  std::latch all_started(kCalls);
  const auto caller = std::this_thread::get_id();
  dispatcher.add<>("generate_video", {}, [&](const CommandContext&) -> Result<bool> {
    // Polling with a limit, instead of a plain wait on the latch, turns a missing worker into a
    // test failure and not a hang.
    all_started.count_down();
    EXPECT_TRUE(testing::eventually([&] { return all_started.try_wait(); }, std::chrono::seconds(30)))
        << "not all calls started";
    return std::this_thread::get_id() != caller;
  });
  Calls calls(dispatcher);
  std::vector<std::shared_future<Reply>> answers;
  for (int i = 0; i < kCalls; ++i) answers.push_back(calls.start("generate_video"));
  for (auto& answer : answers) EXPECT_EQ(testing::get_within(answer, "a call among those run at once").json, "true");
}

// A command that answers from memory runs before dispatch returns, on the
// caller's thread; every other command still hops to a worker.
TEST_F(DispatchTest, CommandsMarkedForTheCallingThreadAnswerBeforeDispatchReturns) {
  const auto caller = std::this_thread::get_id();
  // Answers which thread it ran on, so the same body can be registered under two names and differ
  // just by placement.
  auto where = [caller](const CommandContext&) -> Result<std::string> {
    return std::this_thread::get_id() == caller ? "caller" : "worker";
  };
  dispatcher.add<>("get_app_data_path", {}, where);
  dispatcher.add<>("get_usage_stats", {}, where);
  dispatcher.place(Lane::CallingThread, {"get_app_data_path"});

  // The callback writes this local without a lock, which works because the answer is given on this
  // thread before dispatch returns.
  std::optional<Reply> at_once;
  ASSERT_TRUE(dispatcher.dispatch_command(
      {"get_app_data_path", Payload::from_json(Json::object()), [&](Reply r) { at_once = std::move(r); }}));
  ASSERT_TRUE(at_once) << "no answer when dispatch returned";
  EXPECT_EQ(at_once->json, R"("caller")");
  EXPECT_EQ(call_json("get_usage_stats", "{}").json, R"("worker")");
}

// The largest number of command bodies running at once.
struct Concurrency {
  // Bodies call enter first and leave last, so now is the number inside at the moment and peak the
  // highest number reached.
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  void enter() {
    int current = ++now;
    // Raises peak without a lock. A failed exchange reloads seen and the test is repeated: with
    // current 3 and peak 2 it stores 3, but if another thread has stored 4 meanwhile, seen becomes
    // 4 and the loop ends without lowering it.
    for (int seen = peak; current > seen && !peak.compare_exchange_weak(seen, current);) {
    }
  }
  void leave() { --now; }
};

// Reads the Linux process status, where the thread count follows the 8 characters of "Threads:";
// stoi skips the blanks before the number. Answers -1 when no such line is found.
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
      // The shared lock lets one body sleep at a time, so calls arrive faster than they finish:
      // 6000 sleeps of 50 microseconds take at least 0.3 seconds in total. This builds the backlog
      // that would tempt an unbounded dispatcher to add threads.
      std::lock_guard lock(database);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    // Sampled before leave, while this body still occupies its worker, and kept as a maximum in
    // the same way as Concurrency::enter.
    int threads = process_threads();
    for (int seen = peak_threads; threads > seen && !peak_threads.compare_exchange_weak(seen, threads);) {
    }
    bodies.leave();
    return {};
  });
  // Taken before the first call of the burst, so the limit below is this number plus the quick
  // lane's workers, whatever else the process was already running.
  const int threads_before = process_threads();
  Calls calls(dispatcher);
  std::vector<std::shared_future<Reply>> answers;
  for (int i = 0; i < kCalls; ++i) answers.push_back(calls.start("get_usage_stats"));
  for (auto& answer : answers) EXPECT_TRUE(testing::get_within(answer, "a call of the burst").ok);
  EXPECT_LE(bodies.peak, static_cast<int>(Dispatcher::workers(Lane::Quick)));
  EXPECT_LE(peak_threads, threads_before + static_cast<int>(Dispatcher::workers(Lane::Quick)));
}

// Long calls that fill their workers (and more waiting behind them) never hold
// up a quick call; the waiting ones run as workers come free.
TEST_F(DispatchTest, LongCallsFillingTheirShareNeverStopAQuickOne) {
  constexpr int kWorkers = Dispatcher::workers(Lane::Service);
  // Eight more calls than workers, so some are queued and not merely running when the quick call
  // is made.
  constexpr int kLong = kWorkers + 8;
  Concurrency bodies;
  Gate gate;
  dispatcher.add<>("generate_video", {}, [&](const CommandContext&) -> Result<void> {
    bodies.enter();
    gate.pass();
    bodies.leave();
    return {};
  });
  dispatcher.place(Lane::Service, {"generate_video"});
  // The gate is handed over because the ASSERT below can return early, and the held bodies would
  // then need it opened.
  Calls calls(dispatcher, {&gate});
  std::vector<std::shared_future<Reply>> held;
  for (int i = 0; i < kLong; ++i) held.push_back(calls.start("generate_video"));
  // The workers must really be occupied before the quick call starts; otherwise it could get
  // through without proving anything.
  EXPECT_TRUE(testing::eventually([&] { return bodies.now >= kWorkers; }, std::chrono::seconds(30)))
      << bodies.now << " of " << kWorkers << " long calls started";

  auto quick = calls.start("disconnect_x_account");
  ASSERT_EQ(quick.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the quick call waited behind the long ones";
  EXPECT_EQ(quick.get().json, "null");
  for (auto& answer : held) {
    // A zero wait just looks at the future. Had one long call already answered, the quick call
    // might have used the room it left.
    EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "a long call was not held";
  }

  gate.open();
  for (auto& answer : held) testing::get_within(answer, "a long call once released");
  // Equality checks both sides: all the workers were used, and the eight queued calls did not push
  // the number above them.
  EXPECT_EQ(bodies.peak, kWorkers);
}

TEST_F(DispatchTest, EveryCallSeesTheSameSharedState) {
  auto state = std::make_shared<AppState>();
  // A separate dispatcher is used because the fixture's state is not kept anywhere the test could
  // compare with.
  Dispatcher own(state, [](std::string_view, const Json&) {});
  std::mutex mutex;
  std::set<const AppState*> seen;
  own.add<>("get_usage_stats", {}, [&](const CommandContext& context) -> Result<void> {
    std::lock_guard lock(mutex);
    // The address is recorded, not the contents, so a copied state would add a second entry to the
    // set and fail the comparison.
    seen.insert(&context.state);
    return {};
  });
  Calls calls(own);
  for (int i = 0; i < 4; ++i) testing::get_within(calls.start("get_usage_stats"), "a call's answer");
  EXPECT_EQ(seen, std::set<const AppState*>{state.get()});
}

TEST_F(DispatchTest, EventsReachTheSink) {
  std::vector<std::string> events;
  std::mutex mutex;
  // The sink is called from the command's thread, hence the lock. The events are read after the
  // answer, which comes once the body that emits them has returned.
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
  // The body throws where a Result is expected; the dispatcher must catch it on the worker, since
  // an exception leaving a thread ends the whole process.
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
  // Two separate gates let the write be released while the other call stays held, which is how the
  // test shows that finishing does not wait for that one.
  Gate write_gate;
  std::atomic<bool> write_done{false};
  Gate read_gate;
  dispatcher.add<>("export_vault_backup_cmd", {}, [&](const CommandContext&) -> Result<void> {
    write_started.count_down();
    write_gate.pass();
    write_done = true;
    return {};
  });
  dispatcher.add<>("generate_video", {}, [&](const CommandContext&) -> Result<void> {
    read_gate.pass();
    return {};
  });
  dispatcher.mark_writes({"export_vault_backup_cmd"});
  std::atomic<pid_t> finisher = 0;
  // Declared before Calls, so it is destroyed after it. The destructor of a future from std::async
  // blocks until its task ends, and that task may need the write released, which the destructor of
  // Calls does by opening the gates.
  std::future<void> finishing;
  Calls calls(dispatcher, {&write_gate, &read_gate});

  auto write = calls.start("export_vault_backup_cmd");
  auto read = calls.start("generate_video");
  // The write has to be inside its body before finishing begins; one that had not yet begun could
  // be refused instead of waited for.
  ASSERT_TRUE(testing::eventually([&] { return write_started.try_wait(); })) << "the write never started";

  // The finish waits for the write: it blocks, and stays unfinished.
  finishing = std::async(std::launch::async, [&] {
    // Published before the blocking call so that the test can watch this thread; 0 means that it
    // has not started yet.
    finisher = testing::current_thread_id();
    dispatcher.finish_writes();
  });
  auto finished = [&] { return finishing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  // Waits until the outcome is settled either way, ended or blocked. The next check then tells the
  // two apart, without a fixed sleep to guess how long finishing takes.
  EXPECT_TRUE(testing::eventually([&] { return finished() || (finisher != 0 && testing::is_blocked(finisher)); }))
      << "the finish neither ended nor waited";
  EXPECT_FALSE(finished()) << "the finish did not wait for the write under way";
  write_gate.open();
  testing::get_within(finishing, "the finish once the write was released");
  EXPECT_TRUE(write_done);  // and the read is still under way

  // After finishing, a command marked as a write is refused with a text of its own, while one
  // without the mark still runs.
  auto refused = call_json("export_vault_backup_cmd", "{}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("The program is closing")");
  EXPECT_TRUE(call_json("disconnect_x_account", "{}").ok);

  read_gate.open();
  EXPECT_TRUE(testing::get_within(read, "the read's answer").ok);
  EXPECT_TRUE(testing::get_within(write, "the write's answer").ok);
}

// CallingThread is left out because its bodies run inside dispatch: one held at the gate would
// block the test's own thread.
constexpr Lane kLanes[] = {Lane::Quick, Lane::VaultWrites, Lane::Keyring, Lane::Service,
                           Lane::Media, Lane::Files,       Lane::Opener};

std::string lane_command(Lane lane) {
  // The name comes from the enum's number, so distinct lanes get distinct commands.
  return "lane_" + std::to_string(static_cast<int>(lane));
}

// A lane filled past its bound with calls that wait on something that never
// comes leaves every other lane answering; its own waiting calls run, within
// its bound, once the first come free.
TEST(DispatchLanes, AFullLaneHoldsUpNoOther) {
  for (Lane full : kLanes) {
    SCOPED_TRACE("full lane " + lane_command(full));
    // Dispatcher, counter and gate are new for each lane, as an opened gate cannot hold calls
    // again and peak never goes down.
    Dispatcher dispatcher(std::make_shared<AppState>(), [](std::string_view, const Json&) {});
    Concurrency bodies;
    Gate gate;
    for (Lane lane : kLanes) {
      // The lane is captured by value because the body runs after this inner loop has moved on;
      // the counter and gate are captured by reference and outlive the calls.
      dispatcher.add<>(lane_command(lane), {}, [&, lane, full](const CommandContext&) -> Result<void> {
        if (lane != full) return {};
        bodies.enter();
        gate.pass();
        bodies.leave();
        return {};
      });
      dispatcher.place(lane, {lane_command(lane)});
    }
    const int bound = static_cast<int>(Dispatcher::workers(full));
    Calls calls(dispatcher, {&gate});
    std::vector<std::shared_future<Reply>> held;
    // Two calls beyond the bound have to queue. For a lane with one worker that makes three calls:
    // one enters, two wait, and peak must stay at 1.
    for (int i = 0; i < bound + 2; ++i) held.push_back(calls.start(lane_command(full)));
    ASSERT_TRUE(testing::eventually([&] { return bodies.now >= bound; }, std::chrono::seconds(30)))
        << bodies.now << " of " << bound << " started";

    for (Lane other : kLanes) {
      if (other == full) continue;
      auto answer = calls.start(lane_command(other));
      ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready)
          << lane_command(other) << " waited behind the full lane";
      EXPECT_TRUE(answer.get().ok);
    }
    for (auto& answer : held) {
      // Checked after the other lanes have answered, which proves that this lane was full the
      // whole time they were tried.
      EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "a call was not held";
    }

    gate.open();
    for (auto& answer : held) testing::get_within(answer, "a call of the full lane once released");
    EXPECT_EQ(bodies.peak, bound);
  }
}

// A command registered without a lane is named: the check of the program's
// commands (registry_test) finds one that would run on the quick lane unseen.
TEST(DispatchLanes, ACommandRegisteredWithoutALaneIsNamed) {
  Dispatcher dispatcher(std::make_shared<AppState>(), [](std::string_view, const Json&) {});
  // Registered out of alphabetical order with a placed one in between, so the expected list shows
  // both the filtering and the sorting by name.
  for (const char* name : {"b_unplaced", "placed", "a_unplaced"}) {
    dispatcher.add<>(name, {}, [](const CommandContext&) -> Result<void> { return {}; });
  }
  dispatcher.place(Lane::Media, {"placed"});
  EXPECT_EQ(dispatcher.unplaced_commands(), (std::vector<std::string>{"a_unplaced", "b_unplaced"}));
  // Placing a command on the quick lane explicitly takes it off the list, although unplaced
  // commands run there too.
  dispatcher.place(Lane::Quick, {"a_unplaced", "b_unplaced"});
  EXPECT_EQ(dispatcher.unplaced_commands(), std::vector<std::string>{});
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
                                    // This lock just protects the vector; it does not put the
                                    // calls in order, so the sequence recorded is the one the lane
                                    // produced.
                                    std::lock_guard lock(mutex);
                                    order.push_back(index);
                                  }
                                  // Gives another thread a chance to enter while this body is
                                  // still counted, so that overlapping writes would show as a peak
                                  // above 1.
                                  std::this_thread::yield();
                                  bodies.leave();
                                  return {};
                                });
  dispatcher.place(Lane::VaultWrites, {"toggle_vault_favorite"});
  constexpr std::uint32_t kCalls = 200;
  Calls calls(dispatcher);
  std::vector<std::shared_future<Reply>> answers;
  // One thread starts them all, so the call order is simply 0 to 199 and can be compared with the
  // recorded order.
  for (std::uint32_t i = 0; i < kCalls; ++i) answers.push_back(calls.start("toggle_vault_favorite", {{"index", i}}));
  for (auto& answer : answers) testing::get_within(answer, "a vault write");
  std::vector<std::uint32_t> expected(kCalls);
  std::iota(expected.begin(), expected.end(), 0u);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(bodies.peak, 1);
}

}  // namespace
}  // namespace pixorra::commands
