#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"
#include "platform/access_table.h"

namespace pixorra::platform {

// Where a call's answer goes: the calling document's random token (a reloaded
// page has another) and the call's number within that document.
struct CallAddress {
  std::string page;
  std::uint64_t id = 0;
};

// One call from the page: {"page": "token", "id": n, "cmd": "name", "args": {...}}.
struct IpcRequest {
  CallAddress from;
  std::string cmd;
  json::Json args = json::Json::object();
};

// Why a message was not read; `from` is none when the message names no caller,
// so no answer can reach anyone.
struct IpcMessageError {
  std::optional<CallAddress> from;
  std::string text;
};

// Reads a message the bridge script posted (JSON text). A missing "args" is an
// empty object.
std::expected<IpcRequest, IpcMessageError> parse_ipc_message(std::string_view text);

using Respond = std::function<void(commands::Reply)>;
using PluginOperation = std::function<void(const json::Json& args, Respond respond)>;

// Routes a page call: plug-in operations ("plugin:…") through the access table
// to the operations this layer carries, every other name to the dispatcher.
class IpcRouter {
 public:
  IpcRouter(const commands::Dispatcher& dispatcher, const AccessTable& table, std::string window_label)
      : dispatcher_(dispatcher), table_(table), label_(std::move(window_label)) {}

  // `granted` false: an operation outside the table that this layer adds itself
  // (the automation seams, which exist only in automation mode).
  void add_plugin_operation(std::string key, PluginOperation operation, bool granted = true);

  // Answers through `respond` exactly once. Calls not from the app's own page
  // are refused before anything runs.
  void route(IpcRequest request, bool from_own_origin, Respond respond) const;

 private:
  struct Entry {
    PluginOperation operation;
    bool granted;
  };
  const commands::Dispatcher& dispatcher_;
  const AccessTable& table_;
  std::string label_;
  std::map<std::string, Entry, std::less<>> plugins_;
};

// The page's event listeners, by event name and listener id.
class EventRegistry {
 public:
  std::uint64_t listen(std::string event);
  bool unlisten(std::string_view event, std::uint64_t id);
  bool has_listeners(std::string_view event) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::multimap<std::string, std::uint64_t, std::less<>> listeners_;
};

}  // namespace pixorra::platform
