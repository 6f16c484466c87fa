/*
 * Injects JavaScript into a web view and answers the messages it posts back to the window's
 * process. The probe's lines pass through on_report and append_report into a file that the
 * benchmark polls; the bridge's calls reach on_echo, which looks each command up in
 * canned_answers. Both installers must run before the page loads, because their scripts run at
 * document start. The report path, idle time and answers all come from environment variables.
 */
#include "probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace pixorra::bench {
namespace {

// Runs at document start in the page's world. performance.now() is coarse in
// WebKit, so round trips are timed in batches and each batch's mean is kept.
constexpr const char* kProbeScript = R"JS((() => {
  const report = window.webkit.messageHandlers.pixorraBench;
  const post = (line) => report.postMessage(String(line));
  const idleMs = @IDLE_MS@;
  const origin = performance.timeOrigin || performance.timing.navigationStart;

  const call = () => window.__PIXORRA__.invoke("get_app_data_path", {});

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

  // The main layout (the side bar and the view beside it) drawn: found in the
  // document, then the frame after the one that drew it begun.
  let shown = false;
  const layout = new MutationObserver(() => {
    if (shown || !document.querySelector("nav") || !document.querySelector("main")) return;
    shown = true;
    layout.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(() => {
      post("layout " + (origin + performance.now()).toFixed(3));
      setTimeout(() => {
        post("idle");
        // The benchmark samples memory now; the calls wait until it is done.
        setTimeout(() => roundTrips().catch((error) => post("error " + error)), 1000);
      }, idleMs);
    }));
  });
  layout.observe(document, { childList: true, subtree: true });
})();
)JS";

// Without the report variable, or when the file cannot be opened, the line is dropped silently and
// the page carries on. The file is opened anew for each line, so nothing stays buffered here when
// the call returns.
void append_report(const std::string& line) {
  const char* path = std::getenv(kReportVariable);
  if (path == nullptr) return;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Line and newline are joined first so that they go out in one write: the benchmark polls this
  // file and parses whatever lines it finds.
  std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// Registers in the page's default script world (the null argument), where the injected scripts run
// too, so they find window.webkit.messageHandlers.<name>. The name is also the signal's detail,
// which keeps reports and echo calls on one content manager apart.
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
  // The probe ignores the answer, but a reply is still sent so that the promise behind its
  // postMessage settles.
  JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, none);
  g_object_unref(none);
  return TRUE;
}

// The answers of the bare bridge: one line per command, its name, a tab and its
// JSON answer, read from the file kAnswersVariable names.
const std::map<std::string, std::string>& canned_answers() {
  // Read once, on the first echo call, and kept for the life of the process; later changes to the
  // file have no effect. A missing variable or unreadable file gives an empty table, so commands
  // are answered with null.
  static const std::map<std::string, std::string> answers = [] {
    std::map<std::string, std::string> read;
    const char* path = std::getenv(kAnswersVariable);
    gchar* text = nullptr;
    if (path == nullptr || !g_file_get_contents(path, &text, nullptr, nullptr)) return read;
    std::string_view rest = text;
    while (!rest.empty()) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      // Skips the line and its newline. A last line without one, such as "a\t1", has size 3 and
      // would ask for 4, more than is left; min cuts that to 3 and the loop ends.
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      // Splits at the first tab, skips lines without one, and keeps the first answer when a
      // command appears twice.
      if (auto tab = line.find('\t'); tab != std::string_view::npos)
        read.emplace(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
    }
    g_free(text);
    return read;
  }();
  return answers;
}

// Takes the JSON text the bridge posts and uses only its "cmd"; the arguments are ignored. Text
// that does not parse into a value still gets an answer.
gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(value);
  char* text = jsc_value_to_string(value);
  JSCValue* message = jsc_value_new_from_json(context, text);
  g_free(text);
  JSCValue* command = message != nullptr ? jsc_value_object_get_property(message, "cmd") : nullptr;
  char* name = command != nullptr ? jsc_value_to_string(command) : g_strdup("");
  const auto& answers = canned_answers();
  auto found = answers.find(name);
  // The stored answer is pasted in unquoted, so it must be valid JSON by itself: the line
  // "plugin:event|listen\t1" yields {"ok":true,"value":1}, which the bridge's invoke unwraps to 1.
  const std::string envelope = "{\"ok\":true,\"value\":" + (found != answers.end() ? found->second : "null") + "}";
  g_free(name);
  if (command != nullptr) g_object_unref(command);
  if (message != nullptr) g_object_unref(message);
  JSCValue* answer = jsc_value_new_from_json(context, envelope.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// A bridge of the page's shape that hands every call to the bare "benchEcho" handler.
constexpr const char* kBareBridge = R"JS((() => {
  const channel = window.webkit.messageHandlers.benchEcho;
  const invoke = (cmd, args) =>
    channel.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args })).then(
      (envelope) => (envelope && envelope.ok ? envelope.value : Promise.reject(String(envelope && envelope.error))));
  const listen = (event) => invoke("plugin:event|listen", { event: String(event) }).then(() => () => {});
  const dialog = { open: () => Promise.resolve(null), save: () => Promise.resolve(null) };
  const bridge = { invoke, listen, dialog, openUrl: () => Promise.resolve(), convertFileSrc: (path) => path };
  Object.defineProperty(window, "__PIXORRA__", { value: Object.freeze(bridge), enumerable: true });
})();
)JS";

}  // namespace

// The script warms up with 200 calls, then times 10 batches of 200 and posts the sixth of the
// sorted means, so its round-trip line ends in 2000.
void install_probe(WebKitWebView* view) {
  std::string script = kProbeScript;
  const char* idle = std::getenv(kIdleVariable);
  // atoi and to_string let only an integer into the script: "2500" gives `const idleMs = 2500;`,
  // and text that is not a number gives 0.
  std::string idle_ms = std::to_string(idle != nullptr ? std::atoi(idle) : 3000);
  // 9 is the length of the token, so the two must change together; if the token is not found,
  // replace throws std::out_of_range.
  script.replace(script.find("@IDLE_MS@"), 9, idle_ms);
  add_reply_handler(view, "pixorraBench", G_CALLBACK(on_report));
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // The content manager holds its own reference to the script, so ours is released straight after.
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), user_script);
  webkit_user_script_unref(user_script);
}

// Injecting at document start defines window.__PIXORRA__ before the page's own scripts look for
// it. The order relative to install_probe is free, since the probe touches the bridge only when
// its round trips begin.
void install_echo(WebKitWebView* view) {
  add_reply_handler(view, "benchEcho", G_CALLBACK(on_echo));
  WebKitUserScript* bridge = webkit_user_script_new(kBareBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), bridge);
  webkit_user_script_unref(bridge);
}

}  // namespace pixorra::bench
