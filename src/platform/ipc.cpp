#include "platform/ipc.h"

namespace pixorra::platform {

std::expected<IpcRequest, std::string> parse_ipc_message(std::string_view text) {
  auto parsed = json::parse_keep_duplicates(text);
  if (!parsed) return std::unexpected("malformed IPC message: " + parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("malformed IPC message: not an object"));
  const json::Json* cmd = json::find_last_member(*parsed, "cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    return std::unexpected(std::string("malformed IPC message: no command name"));
  }
  IpcRequest request;
  request.cmd = cmd->get<std::string>();
  if (const json::Json* args = json::find_last_member(*parsed, "args"); args != nullptr && !args->is_null()) {
    request.args = *args;
  }
  return request;
}

std::string reply_envelope(const commands::Reply& reply) {
  if (reply.ok) return "{\"ok\":true,\"value\":" + reply.json + "}";
  return "{\"ok\":false,\"error\":" + reply.json + "}";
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
