#include "platform/page_messages.h"

#include "platform/bridge_script.h"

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

Respond MessageReply::respond() const {
  return [state = state_](Reply answer) {
    {
      std::lock_guard lock(state->mutex);
      // A large answer converted on the main thread would hold the window as a
      // script would: it is fetched instead.
      if (state->open && !LargeReplies::needs_fetch(answer.json)) {
        state->early = std::move(answer);
        return;
      }
    }
    state->by_script(std::move(answer));
  };
}

std::optional<Reply> MessageReply::close() {
  std::lock_guard lock(state_->mutex);
  state_->open = false;
  return std::exchange(state_->early, std::nullopt);
}

void PageMessages::attach(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandlerName).c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + std::string(kMessageHandlerName)).c_str(),
                   as_callback(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) -> gboolean {
                     auto answer = static_cast<PageMessages*>(data)->reply_value(value);
                     webkit_script_message_reply_return_value(reply, answer.get());
                     return TRUE;
                   }),
                   this);
}

// The reply is built now, in the context the message's value came in, which
// WebKit is using at this moment. WebKit drops that context once messages have
// been idle for 10 s: a reply built later in a context kept from now corrupts
// the JavaScript heap. So a call answered later is settled by a script instead,
// and its message is replied to at once with null.
GObjectPtr<JSCValue> PageMessages::reply_value(JSCValue* message) {
  auto answer = handle(message);
  JSCContext* context = jsc_value_get_context(message);
  return GObjectPtr<JSCValue>(answer ? jsc_value_new_string(context, answer_in_reply(*answer).c_str())
                                     : jsc_value_new_null(context));
}

std::optional<Reply> PageMessages::handle(JSCValue* value) {
  if (!jsc_value_is_string(value)) {
    g_warning("ignored a page message that is not JSON text");
    return std::nullopt;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto request = parse_ipc_message(text.get());
  if (!request && !request.error().from) {
    g_warning("ignored a page message: %s", request.error().text.c_str());
    return std::nullopt;
  }
  MessageReply message_reply(respond_by_script(request ? request->from : *request.error().from, channel_, replies_));
  Respond respond = message_reply.respond();
  if (!request) {
    respond(Reply::rejection(request.error().text));
  } else {
    route_(std::move(*request), std::move(respond));
  }
  return message_reply.close();
}

}  // namespace pixorra::platform
