#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commands/app_state.h"
#include "commands/arguments.h"
#include "error/app_error.h"
#include "json/text_writer.h"
#include "util/in_flight.h"
#include "util/task_pool.h"

namespace pixorra::commands {

// The answer of one call: a JSON value on success, or one JSON string (the
// rejection text) on failure.
struct Reply {
  bool ok = false;
  std::string json;

  static Reply success(std::string json_text) { return {true, std::move(json_text)}; }
  static Reply failure(const AppError& error) { return {false, error.to_json()}; }
  static Reply rejection(std::string_view text) { return {false, json::dump_compact(json::Json(text))}; }
};

// Sends an event with a JSON payload to every listener of the page.
using EventSink = std::function<void(std::string_view event, const json::Json& payload)>;

// What a command body may use besides its arguments.
struct CommandContext {
  const AppState& state;
  const EventSink& emit;
};

// One call as the window layer hands it over; `respond` is called exactly once,
// from the task's thread.
struct CommandCall {
  std::string name;
  Payload payload;
  std::function<void(Reply)> respond;
};

// "Command NAME not found": the rejection of a call whose name is no command.
std::string command_not_found_text(std::string_view name);

// What a command spends its time waiting on. Each lane has a bounded set of
// workers of its own, so a lane whose calls are stuck (on a restore, a hung
// keyring, a silent service, a hanging ffmpeg) never holds up a call of another.
enum class Lane {
  Quick,        // reads of the vault and of small files in the data folder: only the database's lock
  VaultWrites,  // the vault's writes and restores, which wait while a restore runs
  Keyring,      // the Secret Service on the session bus
  Service,      // the xAI and X services, and the browser's sign-in
  Media,        // ffmpeg
  Files,        // whole files read, written or copied, often where the user chose
  Opener,       // the program the opener starts
  // What answers from memory alone, with nothing to wait for (no lock another
  // call may hold, no disk, bus or network): run on the calling thread, the
  // window's main loop, without the hop to a worker and back.
  CallingThread,
};
inline constexpr std::size_t kLaneCount = static_cast<std::size_t>(Lane::CallingThread) + 1;

class Dispatcher {
 public:
  using Handler = std::function<Reply(const Payload&, const CommandContext&)>;

  Dispatcher(std::shared_ptr<const AppState> state, EventSink emit);

  // Registers a command whose arguments are read by key, in order, as Args...;
  // `body(const CommandContext&, Args...)` answers Result<R>. Result<void> answers null.
  template <typename... Args, typename Body>
  void add(std::string name, std::array<std::string_view, sizeof...(Args)> keys, Body body);

  void add_raw(std::string name, Handler handler);

  // Matches the name exactly; on a match starts the call as a task on a worker
  // of its command's lane and answers true; a command on Lane::CallingThread
  // instead runs, and answers, before this returns. Answers false, without
  // calling `respond`, for any other name. Beyond its lane's bound a call
  // waits, in order, without a thread, for a worker of that lane.
  bool dispatch_command(CommandCall call) const;

  // The bound of each lane's workers (83 threads in all; none for
  // CallingThread). Vault writes run one at a time, so they land in the order
  // they were called, also after a restore held them.
  static constexpr std::size_t workers(Lane lane);

  // Runs the named commands on `lane`'s workers; commands never placed run on Quick.
  void place(Lane lane, std::initializer_list<std::string_view> names);
  Lane lane_of(std::string_view name) const;
  // The registered commands never placed, sorted: none once every command is
  // registered (see registry.h), or one would wait on the quick lane unseen.
  std::vector<std::string> unplaced_commands() const;

  bool has_command(std::string_view name) const { return handlers_.contains(std::string(name)); }

  // Names the commands that write the vault, its files or an export: closing
  // the program waits for them (finish_writes).
  void mark_writes(std::initializer_list<std::string_view> names);

  // For the end of the program: refuses writes from now on ("The program is
  // closing") and waits until those under way have answered. Other calls
  // (reads, network calls) are not waited for.
  void finish_writes();

 private:
  template <typename R>
  static Reply write_result(Result<R>&& result);

  std::shared_ptr<const AppState> state_;
  std::shared_ptr<const EventSink> emit_;
  std::unordered_map<std::string, Handler> handlers_;
  std::unordered_set<std::string> writes_;
  std::unordered_map<std::string, Lane> lanes_;
  std::shared_ptr<util::InFlight> writes_in_flight_ = std::make_shared<util::InFlight>();
  std::array<std::shared_ptr<util::TaskPool>, kLaneCount> tasks_;
};

constexpr std::size_t Dispatcher::workers(Lane lane) {
  switch (lane) {
    case Lane::Quick: return 16;
    case Lane::VaultWrites: return 1;
    case Lane::Keyring: return 8;
    case Lane::Service: return 32;
    case Lane::Media: return 16;
    case Lane::Files: return 8;
    case Lane::Opener: return 2;
    case Lane::CallingThread: return 0;
  }
  return 1;
}

template <typename R>
Reply Dispatcher::write_result(Result<R>&& result) {
  if (!result) return Reply::failure(result.error());
  if constexpr (std::is_void_v<R>) {
    return Reply::success("null");
  } else if constexpr (std::is_same_v<R, json::JsonText>) {
    return Reply::success(std::move(result->text));
  } else {
    return Reply::success(json::to_json_text(*result));
  }
}

template <typename... Args, typename Body>
void Dispatcher::add(std::string name, std::array<std::string_view, sizeof...(Args)> keys, Body body) {
  add_raw(name, [name, keys, body = std::move(body)](const Payload& payload, const CommandContext& context) -> Reply {
    return [&]<std::size_t... I>(std::index_sequence<I...>)->Reply {
      std::tuple<std::optional<Args>...> slots;
      std::string error;
      // Left to right; the first argument that cannot be read stops the call.
      bool ok = ([&] {
        auto value = read_argument<Args>(payload, name, keys[I]);
        if (!value) {
          error = std::move(value).error();
          return false;
        }
        std::get<I>(slots).emplace(std::move(*value));
        return true;
      }() && ...);
      if (!ok) return Reply::rejection(error);
      return write_result(body(context, std::move(*std::get<I>(slots))...));
    }
    (std::index_sequence_for<Args...>{});
  });
}

}  // namespace pixorra::commands
