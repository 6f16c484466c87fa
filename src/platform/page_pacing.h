#pragma once

#include <glib-object.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/media_server.h"
#include "platform/page_pacer.h"

namespace pixorra::platform {

// How long a ping may go unanswered before sending goes on regardless: a web
// process that hangs or dies must not stop every response for good.
inline constexpr std::chrono::milliseconds kPingPatience{1000};

// Asks the page for something and calls `answered` once it came (or the asking
// failed).
using PageAsk = std::function<void(std::function<void()> answered)>;

// The pacer's ping: answered when `ask` answers or once `patience` has passed
// on the thread's default main context, whichever comes first. The timer goes
// as soon as the page answers, so a fast stream leaves none behind.
PagePacer::Ping patient_ping(PageAsk ask, std::chrono::milliseconds patience);

// The web view once it exists, for whoever outlives it (streams, the media server).
using ViewRef = std::shared_ptr<GWeakRef>;
ViewRef empty_view_ref();

// Runs a no-op script in a world of its own, so it touches nothing of the
// page's; answered at once when the view is gone.
PageAsk script_ask(ViewRef view);

// Lets a media server's connection thread wait, at most `patience`, until the
// page has taken in what went before, as the window's own schemes do. The
// pacer lives on the main loop; the wait is bounded because that loop may have
// stopped for good.
MediaServer::Pace pace_media(std::shared_ptr<PagePacer> pacer, std::chrono::milliseconds patience);

}  // namespace pixorra::platform
