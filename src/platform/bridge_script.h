#pragma once

#include <string>
#include <string_view>

#include "commands/dispatch.h"
#include "platform/ipc.h"

namespace pixorra::platform {

// The name of the reply-capable script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandlerName = "pixorra";

// The script injected at document start, before any page script: defines
// window.__PIXORRA__ (invoke, listen, dialog, openUrl, convertFileSrc).
// `media_base` is the media server's "http://127.0.0.1:PORT/TOKEN/".
std::string bridge_script(std::string_view media_base);

// The script that hands one event to the page's listeners.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

// The script that settles one call in the page that made it: resolves with the
// answer's value or rejects with its text. A page with another token ignores it.
std::string answer_delivery_script(const CallAddress& to, const commands::Reply& reply);

// The same answer as the text of the message's own reply, "[ok,value]", for an
// answer the window has before its message handler returns.
std::string answer_in_reply(const commands::Reply& reply);

// The same for an answer too large to travel in the script (see LargeReplies):
// the bridge fetches its JSON text from `path` on the page's own origin.
std::string fetched_answer_delivery_script(const CallAddress& to, bool ok, std::string_view path);

}  // namespace pixorra::platform
