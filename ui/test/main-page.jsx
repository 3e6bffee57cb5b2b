// Renders main-page views against the recording fake bridge installed on this window.
import { act, render } from "@testing-library/react";
import { vi } from "vitest";

import { installFakeBridge } from "./fake-bridge.js";

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

// Installed before any page module loads, since the wrappers look for the bridge once.
export const fake = installFakeBridge(window);

export function resetBridge({ answers = {}, failures = {}, held = [] } = {}) {
  fake.calls.length = 0;
  fake.answers = { ...answers };
  fake.failures = { ...failures };
  fake.held = new Set(held);
  fake.waiting = [];
  fake.listeners = [];
}

// Disabled as assistive technology and a click see it: by the attribute, or marked aria-disabled
// by a button that keeps its focus.
export const inactive = (el) => el.disabled || el.getAttribute("aria-disabled") === "true";

export const cmds = () => fake.calls.map((c) => c.cmd);
export const argsOf = (cmd) => fake.callsOf(cmd).map((c) => c.args);

// Lets pending answers arrive (the fake answers on a zero timeout) and React apply them.
export async function settle(ms = 0) {
  await act(async () => {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(ms);
    else await new Promise((r) => setTimeout(r, ms));
  });
  await act(async () => {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
    else await new Promise((r) => setTimeout(r, 0));
  });
}

// The page modules must be imported after this one, so that they find the bridge.
export function renderIn(I18nProvider, ui, locale = "vi") {
  localStorage.setItem("kv-agent-locale", locale);
  return render(<I18nProvider>{ui}</I18nProvider>);
}

// Delivers a framework event to the page, as the native side would.
export async function emit(event, payload) {
  await act(async () => fake.emit(event, payload));
  await settle();
}
