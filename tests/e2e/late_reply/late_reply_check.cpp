// A bare WebKitGTK window with the window's own bridge and message handling
// (bridge_script, PageMessages) whose calls answer after WebKit has dropped, or
// is about to drop, the JavaScript context their messages came in: each round
// one call answers 12 or 21 s late with four records, then two answer at once.
// An earlier design, which replied late in a context kept from the message,
// crashed the process (SIGSEGV or SIGTRAP inside JavaScriptCore) in such runs.
// Passes when every answer reached the page whole, keys in the order the back
// end wrote them, and the process is alive 3 s after the last one.
//   late_reply_check [--kept-context]
// --kept-context replies the earlier way instead, to check the check: that
// run is expected to crash, or else to fail on the key order.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/json.h"
#include "platform/bridge_script.h"
#include "platform/page_channel.h"
#include "platform/page_messages.h"

namespace {

using namespace pixorra;
using commands::Reply;

// How long each round's late call takes. WebKit drops the shared context once
// it has been idle 10 s, checking every 10 s: 21 s is past that in any case,
// and 12 s is when the earlier design crashed most.
constexpr guint kLateSeconds[] = {12, 21, 12, 12};
constexpr int kRounds = std::size(kLateSeconds);

// The delay of the next late call, round after round.
guint next_late_delay() {
  static int round = 0;
  return kLateSeconds[round++ % kRounds];
}

constexpr guint kLingerMs = 3000;

// One record of a generation's answer, as long as a real one.
std::string record(int i) {
  std::string id = "3f2c9a1e-77b0-4d1c-9e55-0a1b2c3d4e5" + std::to_string(i);
  return R"({"id":")" + id + R"(","filePath":"/root/.local/share/Pixorra/media/)" + id +
         R"(.png","thumbnailPath":"/root/.local/share/Pixorra/thumbnails/)" + id +
         R"(.jpg","prompt":"a lighthouse at dusk, seen from the cliffs, with long shadows","url":null,"mediaType":"image","duration":null})";
}
const std::string kFourRecords = "[" + record(0) + "," + record(1) + "," + record(2) + "," + record(3) + "]";
const std::string kOneRecord = R"({"zeta":1,"alpha":"now"})";

// The page: rounds of one late call and two at once, then a report of what
// arrived (as the page's own JSON text, which keeps the key order).
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
  const call = @CALL@;
  (async () => {
    const seen = [];
    for (let round = 0; round < @ROUNDS@; round++) {
      seen.push(JSON.stringify(await call("late")));
      seen.push(JSON.stringify(await call("now")));
      seen.push(JSON.stringify(await call("now")));
    }
    return seen;
  })().then((seen) => call("report", { seen }), (error) => call("report", { error: String(error) }));
</script></body></html>)HTML";

constexpr const char* kBridgeCall = R"JS((cmd, args) => window.__PIXORRA__.invoke(cmd, args || {}))JS";
constexpr const char* kKeptCall =
    R"JS((cmd, args) => window.webkit.messageHandlers.kept.postMessage(JSON.stringify({ cmd, args: args || {} }))
          .then((envelope) => envelope && envelope.value))JS";

struct Check {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int status = 1;
  std::string failure = "no report from the page";
};

void finish(Check& check, json::Json report) {
  if (const json::Json* error = json::find_last_member(report, "error")) {
    check.failure = "the page failed: " + error->dump();
  } else {
    json::Json expected = json::Json::array();
    for (int round = 0; round < kRounds; ++round) {
      for (const auto& text : {kFourRecords, kOneRecord, kOneRecord}) expected.push_back(text);
    }
    const json::Json* seen = json::find_last_member(report, "seen");
    if (seen != nullptr && *seen == expected) {
      check.status = 0;
      check.failure.clear();
    } else {
      check.failure = "the page saw " + (seen != nullptr ? seen->dump() : "nothing");
    }
  }
  // The earlier design's crash came up to 1.7 s after the late answer.
  g_timeout_add(
      kLingerMs,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      check.loop);
}

// The window's own way: calls routed to answers as PageMessages hands them over.
platform::PageMessages::Route answers(Check& check) {
  return [&check](platform::IpcRequest request, platform::Respond respond) {
    if (request.cmd == "late") {
      g_timeout_add_seconds_full(
          G_PRIORITY_DEFAULT, next_late_delay(),
          [](gpointer data) -> gboolean {
            (*static_cast<platform::Respond*>(data))(Reply::success(kFourRecords));
            return G_SOURCE_REMOVE;
          },
          new platform::Respond(std::move(respond)),
          [](gpointer data) { delete static_cast<platform::Respond*>(data); });
    } else if (request.cmd == "now") {
      respond(Reply::success(kOneRecord));
    } else {
      respond(Reply::success("null"));
      finish(check, request.args);
    }
  };
}

// The earlier design: the reply and the message's context kept, the late reply
// built in that context.
struct KeptReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

gboolean on_kept_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& check = *static_cast<Check*>(data);
  char* text = jsc_value_to_string(value);
  auto message = json::parse_keep_duplicates(text).value_or(json::Json::object());
  g_free(text);
  std::string cmd = message.value("cmd", "");
  JSCContext* context = jsc_value_get_context(value);
  if (cmd == "late") {
    auto* kept = new KeptReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
    g_timeout_add_seconds(
        next_late_delay(),
        [](gpointer data) -> gboolean {
          auto* kept = static_cast<KeptReply*>(data);
          std::string envelope = "{\"ok\":true,\"value\":" + kFourRecords + "}";
          JSCValue* answer = jsc_value_new_from_json(kept->context, envelope.c_str());
          webkit_script_message_reply_return_value(kept->reply, answer);
          g_object_unref(answer);
          webkit_script_message_reply_unref(kept->reply);
          g_object_unref(kept->context);
          delete kept;
          return G_SOURCE_REMOVE;
        },
        kept);
    return TRUE;
  }
  JSCValue* answer = jsc_value_new_from_json(context, cmd == "now" ? kOneRecord.c_str() : "null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  if (cmd == "report") finish(check, message.value("args", json::Json::object()));
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool kept = argc > 1 && std::strcmp(argv[1], "--kept-context") == 0;
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("late_reply_check: no display\n", stderr);
    return 2;
  }
  Check check;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto channel = std::make_shared<platform::PageChannel>();
  platform::PageMessages messages(channel, std::make_shared<platform::LargeReplies>(), answers(check));
  if (kept) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "kept", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::kept", G_CALLBACK(on_kept_message), &check);
  } else {
    std::string bridge = platform::bridge_script("http://127.0.0.1:1/unused/");
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    messages.attach(content);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // Late answers reach the page as scripts, as in the window.
  channel->set_runner([view](const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });

  std::string page = kPage;
  page.replace(page.find("@CALL@"), 6, kept ? kKeptCall : kBridgeCall);
  page.replace(page.find("@ROUNDS@"), 8, std::to_string(kRounds));
  webkit_web_view_load_html(view, page.c_str(), "http://localhost/");
  // Far past the rounds' own time: a page that never reports fails.
  g_timeout_add_seconds(
      kRounds * 31 + 60,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      check.loop);
  g_main_loop_run(check.loop);
  if (check.status != 0)
    std::fprintf(stderr, "late_reply_check: %s\n", check.failure.c_str());
  else
    std::printf("late_reply_check: %d rounds answered after 12-21 s, and the process lived on\n", kRounds);
  return check.status;
}
