#include "commands/dispatch.h"

#include <thread>

namespace pixorra::commands {

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(std::shared_ptr<const AppState> state, EventSink emit)
    : state_(std::move(state)), emit_(std::make_shared<const EventSink>(std::move(emit))) {}

void Dispatcher::add_raw(std::string name, Handler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

bool Dispatcher::dispatch_command(CommandCall call) const {
  auto found = handlers_.find(call.name);
  if (found == handlers_.end()) return false;
  // One thread per call: some commands block for minutes (video generation, X
  // connect), so a small fixed pool could starve the quick ones.
  auto respond = call.respond;
  try {
    std::thread([handler = found->second, state = state_, emit = emit_, call = std::move(call)]() mutable {
      CommandContext context{*state, *emit};
      Reply reply;
      // Last line of defence: a library exception must not end the process.
      try {
        reply = handler(call.payload, context);
      } catch (const std::exception& ex) {
        reply = Reply::failure(AppError::other(std::string("internal error: ") + ex.what()));
      }
      call.respond(std::move(reply));
    }).detach();
  } catch (const std::system_error& ex) {
    respond(Reply::failure(AppError::io(std::string("cannot start command task: ") + ex.what())));
  }
  return true;
}

}  // namespace pixorra::commands
