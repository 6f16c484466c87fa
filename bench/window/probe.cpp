#include "probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pixorra::bench {
namespace {

// Runs at document start in the page's world. performance.now() is coarse in
// WebKit, so round trips are timed in batches and each batch's mean is kept.
constexpr const char* kProbeScript = R"JS((() => {
  const report = window.webkit.messageHandlers.pixorraBench;
  const post = (line) => report.postMessage(String(line));
  const idleMs = @IDLE_MS@;
  const origin = performance.timeOrigin || performance.timing.navigationStart;

  function call() {
    const bridge = window.__PIXORRA__;
    if (bridge) return bridge.invoke("get_app_data_path", {});
    const message = JSON.stringify({ id: 1, cmd: "get_app_data_path", args: {} });
    return window.webkit.messageHandlers.benchEcho.postMessage(message).then((envelope) =>
      envelope && envelope.ok ? envelope.value : Promise.reject(String(envelope && envelope.error)));
  }

  async function roundTrips() {
    const batch = 200;
    const means = [];
    for (let i = 0; i < batch; i++) await call();
    for (let b = 0; b < 10; b++) {
      const start = performance.now();
      for (let i = 0; i < batch; i++) await call();
      means.push(((performance.now() - start) * 1000) / batch);
    }
    means.sort((a, b) => a - b);
    post("roundtrip " + means[means.length >> 1].toFixed(2) + " " + batch * means.length);
  }

  let painted = false;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.name !== "first-contentful-paint" || painted) continue;
      painted = true;
      post("paint " + (origin + entry.startTime).toFixed(3));
      setTimeout(() => {
        post("idle");
        // The benchmark samples memory now; the calls wait until it is done.
        setTimeout(() => roundTrips().catch((error) => post("error " + error)), 1000);
      }, idleMs);
    }
  }).observe({ type: "paint", buffered: true });
})();
)JS";

void append_report(const std::string& line) {
  const char* path = std::getenv(kReportVariable);
  if (path == nullptr) return;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

void add_reply_handler(WebKitWebView* view, const char* name, GCallback callback) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + name;
  g_signal_connect(content, signal.c_str(), callback, nullptr);
}

gboolean on_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  append_report(text);
  g_free(text);
  JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);
  return TRUE;
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* envelope = jsc_value_new_from_json(jsc_value_get_context(value), R"({"ok":true,"value":"/bench"})");
  webkit_script_message_reply_return_value(reply, envelope);
  g_object_unref(envelope);
  return TRUE;
}

}  // namespace

void install_probe(WebKitWebView* view) {
  std::string script = kProbeScript;
  const char* idle = std::getenv(kIdleVariable);
  std::string idle_ms = std::to_string(idle != nullptr ? std::atoi(idle) : 3000);
  script.replace(script.find("@IDLE_MS@"), 9, idle_ms);
  add_reply_handler(view, "pixorraBench", G_CALLBACK(on_report));
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), user_script);
  webkit_user_script_unref(user_script);
}

void install_echo(WebKitWebView* view) {
  add_reply_handler(view, "benchEcho", G_CALLBACK(on_echo));
}

}  // namespace pixorra::bench
