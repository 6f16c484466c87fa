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

}  // namespace pixorra::platform
