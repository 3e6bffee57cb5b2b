// The pages reach the native side only through these wrappers, one per command. Inside the
// desktop shell each invokes its command through the bridge; outside it (a plain browser during
// development) the reads answer with samples and the writes do nothing.

import { sampleOrg, samplePayload, sampleScan } from "./samples.js";

export const BRIDGE_GLOBAL = "__KORVANE_BRIDGE__";
export const DEFAULT_BACKEND_ORIGIN = __KORVANE_DEFAULT_BACKEND__;
export const SAMPLE_SCAN_DELAY_MS = 800;

function findBridge(win) {
  const bridge = win?.[BRIDGE_GLOBAL];
  return bridge && typeof bridge.invoke === "function" ? bridge : null;
}

// A failure reaches the caller as one error text.
function asText(err) {
  if (typeof err === "string") return err;
  if (err && typeof err.message === "string") return err.message;
  return String(err);
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Builds the wrappers over one bridge (null: outside the shell). The page's own set is made once,
// when this module loads, from what its window holds then.
export function createCommands(bridge) {
  const inShell = bridge !== null && bridge !== undefined;

  const call = async (cmd, args = {}) => {
    try {
      return await bridge.invoke(cmd, args);
    } catch (err) {
      throw asText(err);
    }
  };
  // A read whose failure the page never sees: it yields the fallback instead.
  const read = (cmd, fallback) => call(cmd).catch(() => fallback);
  const done = () => undefined;

  if (!inShell) {
    return {
      inShell,
      getOrgConfig: async () => sampleOrg(),
      getBackendUrl: async () => DEFAULT_BACKEND_ORIGIN,
      setBackendUrl: async (url) => url,
      getLastTelemetryStatus: async () => null,
      getLastScan: async () => sampleScan(),
      runScan: async () => {
        await delay(SAMPLE_SCAN_DELAY_MS);
        return sampleScan(new Date().toISOString());
      },
      getLastTelemetryPayload: async () => samplePayload(),
      setDiagnosticsEnabled: async () => undefined,
      getDiagnosticsEnabled: async () => true,
      setAnonymizeUsername: async () => undefined,
      getAnonymizeUsername: async () => true,
      muteNotifications: async () => undefined,
      getNotificationsMutedUntil: async () => null,
      unmuteNotifications: async () => undefined,
      reportIssue: async () => undefined,
      acceptConsentAndStartAgent: async () => undefined,
      declineConsent: async () => undefined,
      openContactItMail: async () => undefined,
      listen: async () => () => {},
    };
  }

  return {
    inShell,
    getOrgConfig: () => call("get_org_config"),
    getBackendUrl: () => read("get_backend_url", ""),
    setBackendUrl: (url) => call("set_backend_url", { url }),
    getLastTelemetryStatus: () => read("get_last_telemetry_status", null),
    getLastScan: () => read("get_last_scan", null),
    runScan: () => call("run_scan"),
    getLastTelemetryPayload: () => read("get_last_telemetry_payload", null),
    setDiagnosticsEnabled: (enabled) => call("set_diagnostics_enabled", { enabled }).then(done),
    getDiagnosticsEnabled: () => read("get_diagnostics_enabled", true),
    setAnonymizeUsername: (enabled) => call("set_anonymize_username", { enabled }).then(done),
    getAnonymizeUsername: () => read("get_anonymize_username", true),
    muteNotifications: (durationHours) => call("mute_notifications", { durationHours }).then(done),
    getNotificationsMutedUntil: () => read("get_notifications_muted_until", null),
    unmuteNotifications: () => call("unmute_notifications").then(done),
    reportIssue: (message) => call("report_issue", { message }).then(done),
    acceptConsentAndStartAgent: (locale) => call("accept_consent_and_start_agent", { locale }).then(done),
    declineConsent: (locale) => call("decline_consent", { locale }).then(done),
    // The native side writes its default mail body for a null message.
    openContactItMail: () => call("open_contact_it_mail", { message: null }).then(done),
    // Framework events (the main page's "navigate"): resolves to a function that unsubscribes.
    listen: async (event, handler) => {
      if (typeof bridge.listen !== "function") return () => {};
      try {
        return await bridge.listen(event, (message) => handler(message?.payload, message));
      } catch (err) {
        throw asText(err);
      }
    },
  };
}

export const commands = createCommands(typeof window === "undefined" ? null : findBridge(window));

export const inDesktopShell = commands.inShell;
export const {
  getOrgConfig,
  getBackendUrl,
  setBackendUrl,
  getLastTelemetryStatus,
  getLastScan,
  runScan,
  getLastTelemetryPayload,
  setDiagnosticsEnabled,
  getDiagnosticsEnabled,
  setAnonymizeUsername,
  getAnonymizeUsername,
  muteNotifications,
  getNotificationsMutedUntil,
  unmuteNotifications,
  reportIssue,
  acceptConsentAndStartAgent,
  declineConsent,
  openContactItMail,
  listen,
} = commands;
