// A stand-in for the desktop shell's command bridge that records every call. Self-contained, so
// the browser tests can inject its source into a page before the page's scripts run:
//   page.addInitScript({ content: fakeBridgeScript({ answers: { get_org_config: org } }) })
// Options: `answers` (command -> JSON result), `failures` (command -> error text) and `held`
// (commands whose answers wait for `release(cmd)`). The state is also on `window.__fakeBridge`.
export function installFakeBridge(win, options = {}) {
  const copy = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  const has = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);
  const state = {
    calls: [],
    answers: { ...(options.answers || {}) },
    failures: { ...(options.failures || {}) },
    held: new Set(options.held || []),
    waiting: [],
    listeners: [],
  };
  state.callsOf = (cmd) => state.calls.filter((c) => c.cmd === cmd);
  state.hold = (cmd) => state.held.add(cmd);
  // Answers the waiting calls of `cmd` (all of them when none is named) with what is set now.
  state.release = (cmd) => {
    if (cmd) state.held.delete(cmd);
    else state.held.clear();
    const ready = state.waiting.filter((w) => !cmd || w.cmd === cmd);
    state.waiting = state.waiting.filter((w) => !ready.includes(w));
    ready.forEach((w) => w.settle());
    return ready.length;
  };
  state.emit = (event, payload) => {
    state.listeners.filter((l) => l.event === event).forEach((l) => l.handler({ event, id: 1, payload }));
  };

  const invoke = (cmd, args) => {
    state.calls.push({ cmd, args: copy(args) });
    return new Promise((resolve, reject) => {
      const settle = () => {
        if (has(state.failures, cmd)) reject(state.failures[cmd]);
        else resolve(has(state.answers, cmd) ? copy(state.answers[cmd]) : null);
      };
      if (state.held.has(cmd)) state.waiting.push({ cmd, settle });
      else setTimeout(settle, 0);
    });
  };
  const listen = async (event, handler) => {
    const entry = { event, handler };
    state.listeners.push(entry);
    return () => {
      state.listeners = state.listeners.filter((l) => l !== entry);
    };
  };

  Object.defineProperty(win, "__KORVANE_BRIDGE__", {
    value: Object.freeze({ invoke, listen }),
    configurable: true,
  });
  win.__fakeBridge = state;
  return state;
}

export function fakeBridgeScript(options = {}) {
  return `(${installFakeBridge.toString()})(window, ${JSON.stringify(options)});`;
}
