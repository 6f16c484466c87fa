#include "platform/page_pacing.h"

#include <webkit2/webkit2.h>

#include <future>

#include "platform/glib_handles.h"
#include "platform/main_thread.h"

namespace pixorra::platform {
namespace {

// One ping under way: whichever of the page and the timer comes first answers
// it and ends the other's part.
struct PendingPing {
  std::function<void()> answered;
  GSource* timer = nullptr;  // our reference, while the timer waits
};

void settle(PendingPing& ping) {
  if (!ping.answered) return;
  auto answered = std::move(ping.answered);
  ping.answered = nullptr;
  if (ping.timer != nullptr) {
    g_source_destroy(ping.timer);
    g_source_unref(ping.timer);
    ping.timer = nullptr;
  }
  answered();
}

}  // namespace

PagePacer::Ping patient_ping(PageAsk ask, std::chrono::milliseconds patience) {
  return [ask = std::move(ask), patience](std::function<void()> answered) {
    auto ping = std::make_shared<PendingPing>();
    ping->answered = std::move(answered);
    using Held = std::shared_ptr<PendingPing>;
    ping->timer = g_timeout_source_new(static_cast<guint>(patience.count()));
    g_source_set_callback(
        ping->timer,
        [](gpointer data) -> gboolean {
          Held held = *static_cast<Held*>(data);
          settle(*held);
          return G_SOURCE_REMOVE;
        },
        new Held(ping), [](gpointer data) { delete static_cast<Held*>(data); });
    g_source_attach(ping->timer, g_main_context_get_thread_default());
    ask([ping] { settle(*ping); });
  };
}

ViewRef empty_view_ref() {
  auto ref = ViewRef(new GWeakRef, [](GWeakRef* ref) {
    g_weak_ref_clear(ref);
    delete ref;
  });
  g_weak_ref_init(ref.get(), nullptr);
  return ref;
}

PageAsk script_ask(ViewRef weak) {
  return [weak](std::function<void()> answered) {
    GObjectPtr<WebKitWebView> alive(static_cast<WebKitWebView*>(g_weak_ref_get(weak.get())));
    if (!alive) {
      answered();
      return;
    }
    webkit_web_view_evaluate_javascript(
        alive.get(), "0", -1, "pixorra-pacing", nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> answered(static_cast<std::function<void()>*>(data));
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
            g_object_unref(value);
          }
          if (error != nullptr) g_error_free(error);
          (*answered)();
        },
        new std::function<void()>(std::move(answered)));
  };
}

MediaServer::Pace pace_media(std::shared_ptr<PagePacer> pacer, std::chrono::milliseconds patience) {
  return [pacer = std::move(pacer), patience](std::size_t sent) {
    auto resumed = std::make_shared<std::promise<void>>();
    auto done = resumed->get_future();
    post_to_main([pacer, resumed, sent] {
      pacer->sent(sent);
      pacer->before_read([resumed] { resumed->set_value(); });
    });
    done.wait_for(patience);
  };
}

}  // namespace pixorra::platform
