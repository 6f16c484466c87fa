#include "commands/dispatch.h"

#include <algorithm>

namespace pixorra::commands {

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(std::shared_ptr<const AppState> state, EventSink emit)
    : state_(std::move(state)), emit_(std::make_shared<const EventSink>(std::move(emit))) {
  for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
    if (auto bound = workers(static_cast<Lane>(lane)); bound > 0) tasks_[lane] = util::TaskPool::create(bound);
  }
}

void Dispatcher::add_raw(std::string name, Handler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

bool Dispatcher::dispatch_command(CommandCall call) const {
  auto found = handlers_.find(call.name);
  if (found == handlers_.end()) return false;
  // A write is counted from here until it has answered, so that the end of
  // the program can wait for it.
  std::shared_ptr<util::InFlight> write;
  if (writes_.contains(call.name)) {
    if (!writes_in_flight_->begin()) {
      call.respond(Reply::failure(AppError::other("The program is closing")));
      return true;
    }
    write = writes_in_flight_;
  }
  // A call takes a worker only from its own lane: whatever it waits on, it
  // keeps no call of another lane waiting.
  auto respond = call.respond;
  auto lane = lane_of(call.name);
  auto task = [handler = found->second, state = state_, emit = emit_, call = std::move(call), write]() mutable {
    CommandContext context{*state, *emit};
    Reply reply;
    // Last line of defence: a library exception must not end the process.
    try {
      reply = handler(call.payload, context);
    } catch (const std::exception& ex) {
      reply = Reply::failure(AppError::other(std::string("internal error: ") + ex.what()));
    }
    call.respond(std::move(reply));
    if (write) write->end();
  };
  if (lane == Lane::CallingThread) {
    task();
    return true;
  }
  auto started = tasks_[static_cast<std::size_t>(lane)]->run(std::move(task));
  if (!started) {
    if (write) write->end();
    respond(Reply::failure(started.error()));
  }
  return true;
}

void Dispatcher::mark_writes(std::initializer_list<std::string_view> names) {
  for (auto name : names) writes_.insert(std::string(name));
}

void Dispatcher::place(Lane lane, std::initializer_list<std::string_view> names) {
  for (auto name : names) lanes_.insert_or_assign(std::string(name), lane);
}

Lane Dispatcher::lane_of(std::string_view name) const {
  auto found = lanes_.find(std::string(name));
  return found == lanes_.end() ? Lane::Quick : found->second;
}

std::vector<std::string> Dispatcher::unplaced_commands() const {
  std::vector<std::string> unplaced;
  for (const auto& [name, handler] : handlers_) {
    if (!lanes_.contains(name)) unplaced.push_back(name);
  }
  std::ranges::sort(unplaced);
  return unplaced;
}

void Dispatcher::finish_writes() {
  writes_in_flight_->close_and_wait();
}

}  // namespace pixorra::commands
