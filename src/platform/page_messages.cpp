#include "platform/page_messages.h"

#include "platform/bridge_script.h"
#include "platform/glib_handles.h"

namespace pixorra::platform {

using commands::Reply;

Respond respond_by_script(const CallAddress& from, std::shared_ptr<PageChannel> channel,
                          std::shared_ptr<LargeReplies> replies) {
  return [channel = std::move(channel), replies = std::move(replies), from](Reply answer) {
    if (LargeReplies::needs_fetch(answer.json)) {
      bool ok = answer.ok;
      if (auto path = replies->keep(std::move(answer.json))) {
        channel->post(fetched_answer_delivery_script(from, ok, *path));
        return;
      }
      answer = Reply::rejection("the answer could not be handed to the page");
    }
    channel->post(answer_delivery_script(from, answer));
  };
}

void PageMessages::attach(WebKitUserContentManager* content) {
  // A plain handler: answers never travel as reply values (see on_message).
  webkit_user_content_manager_register_script_message_handler(content, std::string(kMessageHandlerName).c_str());
  g_signal_connect(content, ("script-message-received::" + std::string(kMessageHandlerName)).c_str(),
                   as_callback(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     static_cast<PageMessages*>(data)->on_message(webkit_javascript_result_get_js_value(result));
                   }),
                   this);
}

// The message value lives in a JavaScript context that WebKit may drop once
// the call has been idle a while, so nothing of it is kept: the text is read
// now and the answer goes back as a script.
void PageMessages::on_message(JSCValue* value) {
  if (!jsc_value_is_string(value)) {
    g_warning("ignored a page message that is not JSON text");
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto request = parse_ipc_message(text.get());
  if (!request && !request.error().from) {
    g_warning("ignored a page message: %s", request.error().text.c_str());
    return;
  }
  Respond respond = respond_by_script(request ? request->from : *request.error().from, channel_, replies_);
  if (!request) {
    respond(Reply::rejection(request.error().text));
    return;
  }
  route_(std::move(*request), std::move(respond));
}

}  // namespace pixorra::platform
