#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/glib_handles.h"
#include "platform/ipc.h"
#include "platform/large_replies.h"
#include "platform/page_channel.h"

namespace pixorra::platform {

// The way back to one call by a script: its answer settles the call in the
// page that made it, through `channel`; an answer too large for a script is
// kept in `replies` for the page to fetch.
Respond respond_by_script(const CallAddress& from, std::shared_ptr<PageChannel> channel,
                          std::shared_ptr<LargeReplies> replies);

// One call's answer while its message is being handled. An answer that comes
// before the handler returns (a plug-in operation, a refusal, a command that
// runs on the calling thread) is kept for the message's own reply; one that
// comes later, or is too large for a reply, goes `by_script`. Answers may come
// from any thread.
class MessageReply {
 public:
  explicit MessageReply(Respond by_script) : state_(std::make_shared<State>(std::move(by_script))) {}

  // The Respond handed to whoever answers the call.
  Respond respond() const;

  // Ends the handler's part: the answer for the message's own reply, when one
  // came in time; any answer after this goes by script.
  std::optional<commands::Reply> close();

 private:
  struct State {
    explicit State(Respond by_script) : by_script(std::move(by_script)) {}
    Respond by_script;
    std::mutex mutex;
    bool open = true;
    std::optional<commands::Reply> early;
  };
  std::shared_ptr<State> state_;
};

// The calls the page posts to the bridge's reply-capable message handler
// (kMessageHandlerName). Each readable call goes to `route` with the way back to
// its caller; a message that names its caller but cannot be read is refused
// with the reason; one that names none is dropped with a warning. Every message
// is replied to before its handler returns: with the answer when there is one
// by then, else with null (see MessageReply). Main thread.
class PageMessages {
 public:
  using Route = std::function<void(IpcRequest request, Respond respond)>;

  PageMessages(std::shared_ptr<PageChannel> channel, std::shared_ptr<LargeReplies> replies, Route route)
      : channel_(std::move(channel)), replies_(std::move(replies)), route_(std::move(route)) {}
  PageMessages(const PageMessages&) = delete;
  PageMessages& operator=(const PageMessages&) = delete;

  // Registers the handler on `content` and takes its messages; this object
  // outlives `content`.
  void attach(WebKitUserContentManager* content);

  // Reads and routes one message (a value in the page's context) and gives the
  // value its reply returns, made in that context: the answer's text when the
  // answer came before this returns, else null. The handler attach registers
  // replies with it and does nothing else.
  GObjectPtr<JSCValue> reply_value(JSCValue* message);

 private:
  // Reads and routes one message; the answer for its own reply when it came in time.
  std::optional<commands::Reply> handle(JSCValue* value);

  std::shared_ptr<PageChannel> channel_;
  std::shared_ptr<LargeReplies> replies_;
  Route route_;
};

}  // namespace pixorra::platform
