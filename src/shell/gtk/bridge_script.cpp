/*
 * Builds the bridge's two document-start scripts and the script that pushes one event to a page.
 * In the page world, invoke numbers each call, keeps its promise in `pending` and sends the
 * message as a JSON string in a call event. The isolated world adds the document's origin, posts
 * the message to the native handler and sends back an answer event carrying the same id, which
 * settles that promise. Events from native code go through deliver_event_script to
 * __korvaneDeliver, whose event the page routes to the handler that listen registered. Call ids
 * and handler ids come from one counter, so the two never collide.
 */
#include "shell/gtk/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace korvane::shell::gtk {

namespace {

// Both worlds share only the DOM, so every message is a JSON string in a CustomEvent's detail:
// an object would be unreadable from the other world.
constexpr std::string_view kPageWorld = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '@GLOBAL@')) return;
  const doc = document;
  const CALL = 'korvane-bridge:call', ANSWER = 'korvane-bridge:answer', EVENT = 'korvane-bridge:event';
  const pending = new Map();
  const handlers = new Map();
  let seq = 0;
  const parse = (e) => {
    if (typeof e.detail !== 'string') return null;
    try { return JSON.parse(e.detail); } catch (_) { return null; }
  };
  doc.addEventListener(ANSWER, (e) => {
    const m = parse(e);
    if (!m || !pending.has(m.id)) return;
    const p = pending.get(m.id);
    pending.delete(m.id);
    if (m.ok) p.resolve(m.value); else p.reject(m.value);
  });
  doc.addEventListener(EVENT, (e) => {
    const m = parse(e);
    if (!m) return;
    const handler = handlers.get(m.handler);
    if (!handler) return;
    try { handler({ event: m.event, id: m.id, payload: m.payload }); } catch (err) { console.error(err); }
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = ++seq;
    const message = { id, cmd: String(cmd) };
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const view = args instanceof ArrayBuffer ? new Uint8Array(args)
                                                 : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message.bytes = Array.from(view);
      } else {
        message.args = args === undefined ? {} : args;
      }
      const detail = JSON.stringify(message);
      pending.set(id, { resolve, reject });
      doc.dispatchEvent(new CustomEvent(CALL, { detail }));
    } catch (err) {
      pending.delete(id);
      reject(String(err && err.message ? err.message : err));
    }
  });
  const listen = async (event, handler) => {
    if (typeof handler !== 'function') throw 'listen needs a handler function';
    const handlerId = ++seq;
    handlers.set(handlerId, handler);
    let listenerId;
    try {
      listenerId = await invoke('@LISTEN@', { event: String(event), handler: handlerId });
    } catch (err) {
      handlers.delete(handlerId);
      throw err;
    }
    return () => {
      handlers.delete(handlerId);
      return invoke('@UNLISTEN@', { event: String(event), eventId: listenerId }).catch(() => {});
    };
  };
  Object.defineProperty(window, '@GLOBAL@', {
    value: Object.freeze({ invoke, listen }), writable: false, enumerable: false, configurable: false,
  });
})();
)JS";

// The handler exists only in this world; the page cannot reach it, nor replace this listener.
constexpr std::string_view kIsolatedWorld = R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['@HANDLER@'];
  if (!handler) return;
  const doc = document;
  const CALL = 'korvane-bridge:call', ANSWER = 'korvane-bridge:answer', EVENT = 'korvane-bridge:event';
  // The document's own origin: "null" for a sandboxed page, whatever its address.
  const origin = self.origin;
  const answer = (id, ok, value) => doc.dispatchEvent(
      new CustomEvent(ANSWER, { detail: JSON.stringify({ id, ok, value }) }));
  doc.addEventListener(CALL, (e) => {
    if (typeof e.detail !== 'string') return;
    let message;
    try { message = JSON.parse(e.detail); } catch (_) { return; }
    if (!message || typeof message.id !== 'number') return;
    const id = message.id;
    message.origin = origin;
    handler.postMessage(JSON.stringify(message)).then((reply) => {
      let r;
      try { r = JSON.parse(reply); } catch (_) { r = { ok: false, value: 'malformed answer' }; }
      answer(id, !!r.ok, r.value);
    }, (err) => answer(id, false, String(err && err.message ? err.message : err)));
  });
  window.__korvaneDeliver = (detail) => doc.dispatchEvent(new CustomEvent(EVENT, { detail }));
})();
)JS";

// Fills each placeholder in a template with its constant from bridge_script.hpp, so the scripts
// and the native side use the same names. For example, "@LISTEN@" becomes "plugin:event|listen"
// and "@GLOBAL@" becomes "__KORVANE_BRIDGE__".
std::string fill(std::string_view text) {
  std::string out(text);
  auto replace_all = [&out](std::string_view from, std::string_view to) {
    // The search resumes after the inserted text. A replacement that contains a placeholder is
    // therefore not expanded again, and the loop always ends.
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  };
  replace_all("@GLOBAL@", kBridgeGlobal);
  replace_all("@HANDLER@", kMessageHandler);
  replace_all("@LISTEN@", kListenCommand);
  replace_all("@UNLISTEN@", kUnlistenCommand);
  return out;
}

}  // namespace

// The page-world script checks whether the global already exists and returns if it does, so
// running it a second time leaves the first bridge in place.
std::string page_world_script() {
  return fill(kPageWorld);
}
// If the native handler is missing, this script returns before adding its listener or defining
// __korvaneDeliver. Calls from the page then get no answer, and their promises stay pending.
std::string isolated_world_script() {
  return fill(kIsolatedWorld);
}

// The message goes in as a string literal, not as an object, because both worlds accept only
// string details. The page world then parses it itself. For example, {"handler":3} is passed as
// "{\"handler\":3}".
std::string deliver_event_script(std::string_view message_json) {
  // A JSON string literal with only ASCII is also a JavaScript string literal.
  std::string literal = nlohmann::json(std::string(message_json)).dump(-1, ' ', true);
  // The check makes delivery do nothing in a document where the isolated script returned early and
  // never defined the function.
  return "window.__korvaneDeliver && window.__korvaneDeliver(" + literal + ");";
}

}  // namespace korvane::shell::gtk
