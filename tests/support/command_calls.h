#pragma once

#include <memory>
#include <string>

#include "commands/dispatch.h"
#include "json/json.h"

namespace pixorra::testing {

// A dispatcher with every command registered, called the way the page calls it.
class CommandCaller {
 public:
  explicit CommandCaller(std::shared_ptr<const commands::AppState> state = std::make_shared<commands::AppState>());

  // Calls `name` with `args` and waits for the reply: the JSON value on success,
  // or the rejection text (one JSON string) with ok false.
  commands::Reply call(const std::string& name, const json::Json& args = json::Json::object());

  // The successful reply's value parsed; fails the test on a rejection.
  json::Json value(const std::string& name, const json::Json& args = json::Json::object());

  // The rejection text; fails the test when the call succeeds.
  std::string rejection(const std::string& name, const json::Json& args = json::Json::object());

 private:
  commands::Dispatcher dispatcher_;
};

}  // namespace pixorra::testing
