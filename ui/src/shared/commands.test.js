import { afterEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge } from "../../test/fake-bridge.js";
import { BRIDGE_GLOBAL, DEFAULT_BACKEND_ORIGIN, SAMPLE_SCAN_DELAY_MS, createCommands } from "./commands.js";
import { SAMPLE_SOFTWARE } from "./samples.js";

const scan = { scannedAt: "2026-03-05T14:04:00Z", status: "ok", totalSoftware: 0, attentionCount: 0, software: [] };
const FAIL = "boom: write agent_state.json";
const PASSED = { passed: true };
const ANSWER_NOTHING = new Set([
  "set_diagnostics_enabled",
  "set_anonymize_username",
  "mute_notifications",
  "unmute_notifications",
  "report_issue",
  "accept_consent_and_start_agent",
  "decline_consent",
  "open_contact_it_mail",
]);

// wrapper, its arguments, the command and arguments sent, what an answer gives, what a failure
// gives inside the shell (PASSED: the error text reaches the caller), what it gives outside.
const table = [
  ["getOrgConfig", [], "get_org_config", {}, { name: "Org" }, PASSED, "sample org"],
  ["getBackendUrl", [], "get_backend_url", {}, "https://b.example", "", DEFAULT_BACKEND_ORIGIN],
  ["setBackendUrl", ["https://x.example"], "set_backend_url", { url: "https://x.example" }, "https://x.example", PASSED, "https://x.example"],
  ["getLastTelemetryStatus", [], "get_last_telemetry_status", {}, { ok: true }, null, null],
  ["getLastScan", [], "get_last_scan", {}, scan, null, "sample scan"],
  ["runScan", [], "run_scan", {}, scan, PASSED, "later"],
  ["getLastTelemetryPayload", [], "get_last_telemetry_payload", {}, { b: [1] }, null, "sample payload"],
  ["setDiagnosticsEnabled", [false], "set_diagnostics_enabled", { enabled: false }, "ignored", PASSED, undefined],
  ["getDiagnosticsEnabled", [], "get_diagnostics_enabled", {}, false, true, true],
  ["setAnonymizeUsername", [true], "set_anonymize_username", { enabled: true }, null, PASSED, undefined],
  ["getAnonymizeUsername", [], "get_anonymize_username", {}, false, true, true],
  ["muteNotifications", [168], "mute_notifications", { durationHours: 168 }, null, PASSED, undefined],
  ["getNotificationsMutedUntil", [], "get_notifications_muted_until", {}, "2026-03-06T14:04:00+00:00", null, null],
  ["unmuteNotifications", [], "unmute_notifications", {}, null, PASSED, undefined],
  ["reportIssue", ["Lỗi"], "report_issue", { message: "Lỗi" }, null, PASSED, undefined],
  ["acceptConsentAndStartAgent", ["en"], "accept_consent_and_start_agent", { locale: "en" }, null, PASSED, undefined],
  ["declineConsent", ["vi"], "decline_consent", { locale: "vi" }, null, PASSED, undefined],
  ["openContactItMail", [], "open_contact_it_mail", { message: null }, null, PASSED, undefined],
];

function inShell(options) {
  const win = {};
  const fake = installFakeBridge(win, options);
  return { fake, commands: createCommands(win[BRIDGE_GLOBAL]) };
}

afterEach(() => vi.useRealTimers());

describe("inside the desktop shell", () => {
  it("offers one wrapper per command the pages use", () => {
    const { commands } = inShell();
    const wrappers = Object.keys(commands).filter((k) => typeof commands[k] === "function" && k !== "listen");
    expect(wrappers.sort()).toEqual(table.map(([name]) => name).sort());
    expect(commands.inShell).toBe(true);
  });

  it.each(table)("%s sends %j and gives the answer", async (name, args, cmd, sent, answer) => {
    const { fake, commands } = inShell({ answers: { [cmd]: answer } });
    const result = await commands[name](...args);
    expect(fake.calls).toEqual([{ cmd, args: sent }]);
    // Commands that answer nothing give nothing, whatever the bridge returned.
    expect(result).toEqual(ANSWER_NOTHING.has(cmd) ? undefined : answer);
  });

  it.each(table)("%s on a failure", async (name, args, cmd, _sent, _answer, onFailure) => {
    const { commands } = inShell({ failures: { [cmd]: FAIL } });
    if (onFailure === PASSED) {
      await expect(commands[name](...args)).rejects.toBe(FAIL);
    } else {
      await expect(commands[name](...args)).resolves.toEqual(onFailure);
    }
  });

  it("hands an Error's message to the caller as text", async () => {
    const bridge = { invoke: async () => Promise.reject(new Error("URL phải bắt đầu bằng https://")) };
    const commands = createCommands(bridge);
    await expect(commands.setBackendUrl("http://x")).rejects.toBe("URL phải bắt đầu bằng https://");
  });

  it("treats a bridge that throws at once like one that rejects", async () => {
    const commands = createCommands({
      invoke: () => {
        throw "no handler";
      },
    });
    await expect(commands.getLastScan()).resolves.toBeNull();
    await expect(commands.runScan()).rejects.toBe("no handler");
  });

  it("passes framework events' payloads to a listener until it unsubscribes", async () => {
    const { fake, commands } = inShell();
    const seen = [];
    const stop = await commands.listen("navigate", (payload) => seen.push(payload));
    fake.emit("navigate", "help");
    fake.emit("other", "x");
    await stop();
    fake.emit("navigate", "help");
    expect(seen).toEqual(["help"]);
  });

  it("lets several calls be outstanding and answers them in any order", async () => {
    const { fake, commands } = inShell({ held: ["get_last_scan"], answers: { get_last_scan: scan, get_org_config: { name: "A" } } });
    const order = [];
    const a = commands.getLastScan().then(() => order.push("scan"));
    const b = commands.getOrgConfig().then(() => order.push("org"));
    await b;
    fake.release("get_last_scan");
    await a;
    expect(order).toEqual(["org", "scan"]);
  });
});

describe("outside the desktop shell", () => {
  const commands = createCommands(null);

  it("is told apart from the shell", () => {
    expect(commands.inShell).toBe(false);
  });

  it.each(table.filter(([, , , , , , outside]) => typeof outside !== "string" || !outside.startsWith("sample") && outside !== "later"))(
    "%s answers %j",
    async (name, args, _cmd, _sent, _answer, _failure, outside) => {
      await expect(commands[name](...args)).resolves.toEqual(outside);
    },
  );

  it("answers the reads with the development samples", async () => {
    const org = await commands.getOrgConfig();
    expect(org).toMatchObject({ logoUrl: null, consentVersion: "2026.05.01", hardBlockOnDecline: false, backendUrl: null });
    expect(org.name && org.itEmail && org.dpoEmail).toBeTruthy();

    const last = await commands.getLastScan();
    expect(last).toMatchObject({ status: "warning", totalSoftware: 5, attentionCount: 1 });
    expect(last).not.toHaveProperty("osLicense");
    expect(last.software).toEqual(SAMPLE_SOFTWARE);
    const age = Date.now() - Date.parse(last.scannedAt);
    expect(age).toBeGreaterThanOrEqual(12 * 60 * 1000);
    expect(age).toBeLessThan(13 * 60 * 1000);
    expect(last.scannedAt).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);

    const payload = await commands.getLastTelemetryPayload();
    expect(payload).toEqual({
      device: { hostname: expect.any(String), username: expect.any(String), os: "macos", osVersion: "14.6" },
      scannedAt: last.scannedAt,
      software: SAMPLE_SOFTWARE.map(({ name, version, installDate }) => ({ name, version, installDate })),
      agentVersion: "0.1.0",
    });
  });

  it("gives each caller its own copy of a sample", async () => {
    const first = await commands.getLastScan();
    first.software.pop();
    first.software[0].name = "changed";
    const second = await commands.getLastScan();
    expect(second.software).toEqual(SAMPLE_SOFTWARE);
  });

  it("answers run_scan only after 800 ms, with the sample entries scanned now", async () => {
    vi.useFakeTimers({ now: new Date("2026-03-05T14:04:00.000Z") });
    let result;
    commands.runScan().then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(SAMPLE_SCAN_DELAY_MS - 1);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(result.software).toEqual(SAMPLE_SOFTWARE);
    expect(result.scannedAt).toBe("2026-03-05T14:04:00.800Z");
  });

  it("subscribes to no event", async () => {
    const stop = await commands.listen("navigate", () => {
      throw new Error("never called");
    });
    expect(typeof stop).toBe("function");
  });
});

describe("the page's own set", () => {
  it("is chosen once, from what the window holds when the module loads", async () => {
    vi.resetModules();
    const fake = installFakeBridge(window, { answers: { get_diagnostics_enabled: false } });
    try {
      const mod = await import("./commands.js");
      expect(mod.inDesktopShell).toBe(true);
      await expect(mod.getDiagnosticsEnabled()).resolves.toBe(false);
      expect(fake.callsOf("get_diagnostics_enabled")).toHaveLength(1);
      delete window[BRIDGE_GLOBAL];
      // Still the shell's wrappers: the bridge was looked for once.
      await expect(mod.getDiagnosticsEnabled()).resolves.toBe(false);
    } finally {
      delete window[BRIDGE_GLOBAL];
      delete window.__fakeBridge;
    }
    vi.resetModules();
    const outside = await import("./commands.js");
    expect(outside.inDesktopShell).toBe(false);
  });
});
