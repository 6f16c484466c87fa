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
  let nextId = 1;

  // Resolves with the command's value or rejects with one plain string.
  function invoke(cmd, args) {
    if (!channel) return Promise.reject("The back end is not reachable from this page");
    let message;
    try {
      message = JSON.stringify({ id: nextId++, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject("invalid args for command " + String(cmd) + ": " + String(error));
    }
    return channel.postMessage(message).then(
      (envelope) => (envelope && typeof envelope.fetch === "string" ? fetchEnvelope(envelope.fetch) : unwrap(envelope)),
      (error) => Promise.reject(String(error && error.message ? error.message : error)));
  }

  function unwrap(envelope) {
    return envelope && envelope.ok ? envelope.value : Promise.reject(String(envelope ? envelope.error : "no answer"));
  }

  // A large answer waits at the page's own origin, once, for this fetch.
  function fetchEnvelope(path) {
    return fetch(path, { cache: "no-store" })
      .then((response) => (response.ok ? response.text() : Promise.reject("The answer could not be fetched")))
      .then((text) => unwrap(JSON.parse(text)), (error) => Promise.reject(String(error && error.message ? error.message : error)));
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
         ", " + std::string(payload_json) + ");";
}

}  // namespace pixorra::platform
