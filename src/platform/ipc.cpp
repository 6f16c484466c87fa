#include "platform/ipc.h"

namespace pixorra::platform {

std::expected<IpcRequest, IpcMessageError> parse_ipc_message(std::string_view text) {
  auto parsed = json::parse_keep_duplicates(text);
  if (!parsed) return std::unexpected(IpcMessageError{std::nullopt, "malformed IPC message: " + parsed.error()});
  if (!parsed->is_object())
    return std::unexpected(IpcMessageError{std::nullopt, "malformed IPC message: not an object"});
  const json::Json* page = json::find_last_member(*parsed, "page");
  const json::Json* id = json::find_last_member(*parsed, "id");
  if (page == nullptr || !page->is_string() || id == nullptr || !id->is_number_unsigned()) {
    return std::unexpected(IpcMessageError{std::nullopt, "malformed IPC message: no caller"});
  }
  IpcRequest request;
  request.from = CallAddress{page->get<std::string>(), id->get<std::uint64_t>()};
  const json::Json* cmd = json::find_last_member(*parsed, "cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    return std::unexpected(IpcMessageError{request.from, "malformed IPC message: no command name"});
  }
  request.cmd = cmd->get<std::string>();
  if (const json::Json* args = json::find_last_member(*parsed, "args"); args != nullptr && !args->is_null()) {
    request.args = *args;
  }
  return request;
}

void IpcRouter::add_plugin_operation(std::string key, PluginOperation operation, bool granted) {
  plugins_.insert_or_assign(std::move(key), Entry{std::move(operation), granted});
}

void IpcRouter::route(IpcRequest request, bool from_own_origin, Respond respond) const {
  if (!from_own_origin) {
    respond(commands::Reply::rejection("calls are accepted only from the app's own page"));
    return;
  }
  if (request.cmd.starts_with("plugin:")) {
    auto found = plugins_.find(request.cmd);
    bool permitted =
        found != plugins_.end() && (!found->second.granted || table_.allows(request.cmd, label_, from_own_origin));
    if (!permitted) {
      respond(commands::Reply::rejection(commands::command_not_found_text(request.cmd)));
      return;
    }
    found->second.operation(request.args, std::move(respond));
    return;
  }
  std::string name = request.cmd;
  commands::CommandCall call{std::move(request.cmd), commands::Payload::from_json(std::move(request.args)), respond};
  if (!dispatcher_.dispatch_command(std::move(call))) {
    respond(commands::Reply::rejection(commands::command_not_found_text(name)));
  }
}

std::uint64_t EventRegistry::listen(std::string event) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  listeners_.emplace(std::move(event), id);
  return id;
}

bool EventRegistry::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto [begin, end] = listeners_.equal_range(event);
  for (auto it = begin; it != end; ++it) {
    if (it->second == id) {
      listeners_.erase(it);
      return true;
    }
  }
  return false;
}

bool EventRegistry::has_listeners(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return listeners_.find(event) != listeners_.end();
}

}  // namespace pixorra::platform
