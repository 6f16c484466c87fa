#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "platform/ipc.h"
#include "platform/large_replies.h"
#include "platform/page_channel.h"

namespace pixorra::platform {

// The way back to one call: its answer settles the call in the page that made
// it, by a script through `channel`; an answer too large for a script is kept
// in `replies` for the page to fetch.
Respond respond_by_script(const CallAddress& from, std::shared_ptr<PageChannel> channel,
                          std::shared_ptr<LargeReplies> replies);

// The calls the page posts to the bridge's message handler (kMessageHandlerName).
// Each readable call goes to `route` with the way back to its caller; a message
// that names its caller but cannot be read is refused with the reason; one that
// names none is dropped with a warning. Main thread.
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

 private:
  void on_message(JSCValue* value);

  std::shared_ptr<PageChannel> channel_;
  std::shared_ptr<LargeReplies> replies_;
  Route route_;
};

}  // namespace pixorra::platform
