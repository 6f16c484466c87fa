#include "commands/dispatch.h"

namespace pixorra::commands {

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(std::shared_ptr<const AppState> state, EventSink emit)
    : state_(std::move(state)),
      emit_(std::make_shared<const EventSink>(std::move(emit))),
      tasks_(util::TaskPool::create()) {}

void Dispatcher::add_raw(std::string name, Handler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

bool Dispatcher::dispatch_command(CommandCall call) const {
  auto found = handlers_.find(call.name);
  if (found == handlers_.end()) return false;
  // Every call on a worker of its own: some commands block for minutes (video
  // generation, X connect), so a fixed number of workers could starve the quick ones.
  auto respond = call.respond;
  auto started = tasks_->run([handler = found->second, state = state_, emit = emit_, call = std::move(call)]() mutable {
    CommandContext context{*state, *emit};
    Reply reply;
    // Last line of defence: a library exception must not end the process.
    try {
      reply = handler(call.payload, context);
    } catch (const std::exception& ex) {
      reply = Reply::failure(AppError::other(std::string("internal error: ") + ex.what()));
    }
    call.respond(std::move(reply));
  });
  if (!started) respond(Reply::failure(started.error()));
  return true;
}

}  // namespace pixorra::commands
