/*
 * Turns the dispatcher's callback replies into blocking calls. Both value and rejection go through
 * call, then check the reply's ok flag; a failed check marks the test as failed but does not stop
 * it, so they still go on to parse the reply.
 */
#include "support/command_calls.h"

#include <gtest/gtest.h>

#include <future>

#include "commands/registry.h"
#include "support/bounded_wait.h"

namespace pixorra::testing {

CommandCaller::CommandCaller(std::shared_ptr<const commands::AppState> state)
    : dispatcher_(std::move(state), [](std::string_view, const json::Json&) {}) {
  commands::register_all_commands(dispatcher_);
}

commands::Reply CommandCaller::call(const std::string& name, const json::Json& args) {
  // Shared with the callback, so the promise lives as long as the callback does, even when call
  // returns early.
  auto promise = std::make_shared<std::promise<commands::Reply>>();
  auto reply = promise->get_future();
  bool found = dispatcher_.dispatch_command(
      {name, commands::Payload::from_json(args), [promise](commands::Reply r) { promise->set_value(std::move(r)); }});
  if (!found) return commands::Reply::rejection(commands::command_not_found_text(name));
  return testing::get_within(reply, "the answer to " + name);
}

json::Json CommandCaller::value(const std::string& name, const json::Json& args) {
  auto reply = call(name, args);
  EXPECT_TRUE(reply.ok) << name << " rejected: " << reply.json;
  return json::Json::parse(reply.json);
}

std::string CommandCaller::rejection(const std::string& name, const json::Json& args) {
  auto reply = call(name, args);
  EXPECT_FALSE(reply.ok) << name << " answered: " << reply.json;
  auto text = json::Json::parse(reply.json);
  // A JSON string loses its quotes and escapes; a rejection of another type comes back as its raw
  // JSON text.
  return text.is_string() ? text.get<std::string>() : reply.json;
}

}  // namespace pixorra::testing
