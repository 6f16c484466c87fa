#include "platform/plugin_operations.h"

namespace pixorra::platform {
namespace {

using commands::Reply;

// One argument of a plug-in call, read as a command's would be.
template <typename T>
auto read(const json::Json& args, std::string_view operation, std::string_view key) {
  return commands::read_argument<T>(commands::Payload::from_json(args), operation, key);
}

}  // namespace

void add_event_operations(IpcRouter& router, EventRegistry& registry) {
  router.add_plugin_operation("plugin:event|listen", [&registry](const json::Json& args, Respond respond) {
    auto event = read<std::string>(args, "plugin:event|listen", "event");
    if (!event) {
      respond(Reply::rejection(event.error()));
      return;
    }
    respond(Reply::success(std::to_string(registry.listen(*event))));
  });
  router.add_plugin_operation("plugin:event|unlisten", [&registry](const json::Json& args, Respond respond) {
    auto payload = commands::Payload::from_json(args);
    auto event = commands::read_argument<std::string>(payload, "plugin:event|unlisten", "event");
    auto id = commands::read_argument<std::uint64_t>(payload, "plugin:event|unlisten", "eventId");
    if (!event || !id) {
      respond(Reply::rejection(!event ? event.error() : id.error()));
      return;
    }
    registry.unlisten(*event, *id);
    respond(Reply::success("null"));
  });
}

void add_opener_operations(IpcRouter& router, std::function<Result<void>(const std::string& url)> open_url) {
  router.add_plugin_operation("plugin:opener|open_url",
                              [open_url = std::move(open_url)](const json::Json& args, Respond respond) {
                                auto url = read<std::string>(args, "plugin:opener|open_url", "url");
                                if (!url) {
                                  respond(Reply::rejection(url.error()));
                                  return;
                                }
                                auto opened = open_url(*url);
                                respond(opened ? Reply::success("null") : Reply::failure(opened.error()));
                              });
}

void add_dialog_operations(IpcRouter& router, ShowDialog show) {
  for (bool save : {false, true}) {
    std::string key = save ? "plugin:dialog|save" : "plugin:dialog|open";
    router.add_plugin_operation(key, [show, save, key](const json::Json& args, Respond respond) {
      auto options = read<std::optional<DialogOptions>>(args, key, "options");
      if (!options) {
        respond(Reply::rejection(options.error()));
        return;
      }
      const json::Json* given = json::find_last_member(args, "options");
      show(save, options->value_or(DialogOptions{}), given != nullptr ? *given : json::Json::object(),
           std::move(respond));
    });
  }
}

void add_automation_operations(IpcRouter& router, AutomationHooks hooks) {
  auto shared = std::make_shared<AutomationHooks>(std::move(hooks));
  auto add = [&router](std::string key, PluginOperation operation) {
    router.add_plugin_operation(std::move(key), std::move(operation), false);
  };
  add("plugin:automation|close_window", [shared](const json::Json&, Respond respond) {
    respond(Reply::success("null"));
    shared->close_window();
  });
  add("plugin:automation|queue_dialog_answer", [shared](const json::Json& args, Respond respond) {
    const json::Json* answer = json::find_last_member(args, "answer");
    shared->seams.queue_dialog_answer(answer != nullptr ? *answer : json::Json(nullptr));
    respond(Reply::success("null"));
  });
  add("plugin:automation|opened_urls", [shared](const json::Json&, Respond respond) {
    respond(Reply::success(json::dump_compact(json::Json(shared->recorder.opened()))));
  });
  add("plugin:automation|shown_message", [shared](const json::Json&, Respond respond) {
    respond(Reply::success(json::dump_compact(shared->shown_message())));
  });
  add("plugin:automation|press_message_button", [shared](const json::Json& args, Respond respond) {
    auto label = read<std::string>(args, "plugin:automation|press_message_button", "label");
    if (!label) {
      respond(Reply::rejection(label.error()));
      return;
    }
    respond(shared->press_message_button(*label) ? Reply::success("null")
                                                 : Reply::rejection("no message button reads " + *label));
  });
  add("plugin:automation|window_presented", [shared](const json::Json&, Respond respond) {
    respond(Reply::success(std::to_string(shared->seams.window_presented())));
  });
  add("plugin:automation|dialog_requests", [shared](const json::Json&, Respond respond) {
    respond(Reply::success(json::dump_compact(shared->seams.dialog_requests())));
  });
}

}  // namespace pixorra::platform
