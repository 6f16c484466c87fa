#pragma once

#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "commands/dispatch.h"
#include "support/bounded_wait.h"

namespace pixorra::testing {

// A dispatcher over a given state with only the commands a test registers:
// call() runs one command with a JSON argument text, as the page sends it, and
// waits for its single answer. (CommandCaller in command_calls.h has every
// command and takes JSON values.)
class TextCommandCaller {
 public:
  explicit TextCommandCaller(std::shared_ptr<commands::AppState> state)
      : dispatcher_(std::move(state), [](std::string_view, const json::Json&) {}) {}

  commands::Dispatcher& dispatcher() { return dispatcher_; }

  commands::Reply call(std::string name, std::string_view args_json = "{}") {
    std::promise<commands::Reply> answer;
    auto future = answer.get_future();
    auto args = json::parse_keep_duplicates(args_json);
    if (!args) throw std::runtime_error("bad test arguments");
    if (!dispatcher_.dispatch_command({name, commands::Payload::from_json(std::move(*args)),
                                       [&answer](commands::Reply reply) { answer.set_value(std::move(reply)); }})) {
      throw std::runtime_error("no such command");
    }
    return testing::get_within(future, "the answer to " + name);
  }

  // The answer's JSON value, or the rejection text.
  json::Json call_json(std::string name, std::string_view args_json = "{}") {
    return json::parse_keep_duplicates(call(std::move(name), args_json).json).value();
  }

 private:
  commands::Dispatcher dispatcher_;
};

}  // namespace pixorra::testing
