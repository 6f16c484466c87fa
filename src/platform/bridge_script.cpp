#include "platform/bridge_script.h"

#include "json/json.h"

namespace pixorra::platform {
namespace {

constexpr std::string_view kScript = R"JS((() => {
  if (window.__PIXORRA__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[@HANDLER@];
  const mediaBase = @MEDIA_BASE@;
  const listeners = new Map();
  // Answers name this document's token: a reloaded page never takes the
  // answers of calls its predecessor made.
  const page = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
  const pending = new Map();
  let nextId = 1;

  const asText = (error) => String(error && error.message ? error.message : error);

  // Resolves with the command's value or rejects with one plain string.
  function invoke(cmd, args) {
    if (!channel) return Promise.reject("The back end is not reachable from this page");
    const id = nextId++;
    let message;
    try {
      message = JSON.stringify({ page, id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject("invalid args for command " + String(cmd) + ": " + String(error));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      const fail = (error) => {
        if (pending.delete(id)) reject(asText(error));
      };
      try {
        const sent = channel.postMessage(message);
        if (sent && typeof sent.then === "function") sent.then((reply) => settleReplied(id, reply), fail);
      } catch (error) {
        fail(error);
      }
    });
  }

  function take(id) {
    const call = pending.get(id);
    if (call) pending.delete(id);
    return call;
  }

  // Settles a call with the window's answer: `read` gives [ok, value] from the
  // JSON text the back end wrote (so the record keeps its key order); the
  // value resolves, or rejects as one string when not ok.
  function finish(call, read) {
    let answer;
    try {
      answer = read();
    } catch (error) {
      call.reject("unreadable answer: " + asText(error));
      return;
    }
    if (answer[0] === true) call.resolve(answer[1]);
    else call.reject(String(answer[1]));
  }

  // An answer sent as a script, for a call of this document.
  function settle(toPage, id, ok, text) {
    if (toPage !== page) return;
    const call = take(id);
    if (call) finish(call, () => [ok, JSON.parse(text)]);
  }

  // The message's own reply: the text "[ok,value]" when the window had the
  // answer at once, null when the answer follows as a script.
  function settleReplied(id, reply) {
    if (typeof reply !== "string") return;
    const call = take(id);
    if (call) finish(call, () => JSON.parse(reply));
  }

  // A large answer waits once at the page's own origin; fetched, it settles
  // the call like any other.
  function settleFetched(toPage, id, ok, path) {
    if (toPage !== page || !pending.has(id)) return;
    fetch(path, { cache: "no-store" })
      .then((response) => (response.ok ? response.text() : Promise.reject("the answer could not be fetched")))
      .then(
        (text) => settle(toPage, id, ok, text),
        (error) => {
          const call = take(id);
          if (call) call.reject(asText(error));
        });
  }

  function listen(event, handler) {
    return invoke("plugin:event|listen", { event: String(event), target: { kind: "Any" } }).then((id) => {
      let byId = listeners.get(event);
      if (!byId) listeners.set(event, (byId = new Map()));
      byId.set(id, handler);
      return () => {
        byId.delete(id);
        invoke("plugin:event|unlisten", { event: String(event), eventId: id }).catch(() => {});
      };
    });
  }

  function deliver(event, payload) {
    const byId = listeners.get(event);
    if (!byId) return;
    for (const [id, handler] of Array.from(byId)) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  const bridge = {
    invoke,
    listen,
    dialog: Object.freeze({
      open: (options) => invoke("plugin:dialog|open", { options: options || {} }),
      save: (options) => invoke("plugin:dialog|save", { options: options || {} }),
    }),
    openUrl: (url) => invoke("plugin:opener|open_url", { url: String(url) }).then(() => undefined),
    convertFileSrc: (path) => mediaBase + encodeURIComponent(String(path)),
  };
  Object.defineProperty(bridge, "__deliver", { value: deliver });
  Object.defineProperty(bridge, "__settle", { value: settle });
  Object.defineProperty(bridge, "__settleFetched", { value: settleFetched });
  Object.defineProperty(window, "__PIXORRA__", { value: Object.freeze(bridge), enumerable: true });
})();
)JS";

void replace(std::string& text, std::string_view marker, const std::string& value) {
  auto at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view media_base) {
  std::string script(kScript);
  replace(script, "@HANDLER@", json::dump_compact(json::Json(std::string(kMessageHandlerName))));
  replace(script, "@MEDIA_BASE@", json::dump_compact(json::Json(std::string(media_base))));
  return script;
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  return "window.__PIXORRA__ && window.__PIXORRA__.__deliver(" + json::dump_compact(json::Json(std::string(event))) +
         ", " + std::string(payload_json) + "); void 0;";
}

std::string answer_delivery_script(const CallAddress& to, const commands::Reply& reply) {
  // The answer stays JSON text inside a string literal; the page parses it, so
  // its keys keep the order the command wrote them in.
  return "window.__PIXORRA__ && window.__PIXORRA__.__settle(" + json::dump_compact(json::Json(to.page)) + ", " +
         std::to_string(to.id) + ", " + (reply.ok ? "true" : "false") + ", " +
         json::dump_compact(json::Json(reply.json)) + "); void 0;";
}

std::string answer_in_reply(const commands::Reply& reply) {
  return std::string(reply.ok ? "[true," : "[false,") + reply.json + "]";
}

std::string fetched_answer_delivery_script(const CallAddress& to, bool ok, std::string_view path) {
  return "window.__PIXORRA__ && window.__PIXORRA__.__settleFetched(" + json::dump_compact(json::Json(to.page)) + ", " +
         std::to_string(to.id) + ", " + (ok ? "true" : "false") + ", " +
         json::dump_compact(json::Json(std::string(path))) + "); void 0;";
}

}  // namespace pixorra::platform
