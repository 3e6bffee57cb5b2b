// The bridge has to be on the window before the page modules load.
import { argsOf, cmds, emit, fake, inactive, renderIn, resetBridge, settle } from "../../test/main-page.jsx";

import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { I18nProvider } from "../shared/index.js";
import { MainPage } from "./MainPage.jsx";

const warningScan = {
  scannedAt: "2026-03-05T14:04:00Z",
  status: "warning",
  totalSoftware: 3,
  attentionCount: 2,
  software: [],
  osLicense: { status: "attention", edition: "macOS 14.5", channel: null, genuine: true, suspicious: true, detail: "SIP off", signals: [] },
};
const okScan = { scannedAt: "2026-03-06T09:00:00Z", status: "ok", totalSoftware: 3, attentionCount: 0, software: [] };

const scanButton = () => screen.getAllByRole("button").find((b) => b.closest("[class*='justify-between']") && /Quét|Vừa quét|Đang quét|Scan|scanned/.test(b.textContent));
const heading = () => screen.getByTestId("status-heading").textContent;
const tab = (name) => screen.getByRole("tab", { name: new RegExp(`^${name}`) });

beforeEach(() => resetBridge());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe("start-up", () => {
  it("draws at once, then issues the five reads in order and applies each answer", async () => {
    resetBridge({
      answers: { get_last_scan: warningScan, get_org_config: { name: "Công ty A", itEmail: "it@a.vn" }, get_diagnostics_enabled: false },
      held: ["get_last_scan", "get_org_config", "get_diagnostics_enabled", "get_anonymize_username"],
    });
    renderIn(I18nProvider, <MainPage />);
    expect(screen.getByTestId("org-name").textContent).toBe("—");
    expect(heading()).toBe("Máy của bạn đang an toàn");
    expect(screen.getByTestId("last-scan-time").textContent).toBe("—");
    expect(screen.queryByTestId("os-license")).toBeNull();
    expect(screen.getAllByRole("switch").map((s) => s.getAttribute("aria-checked"))).toEqual(["true", "true"]);
    expect(cmds()).toEqual(["get_last_scan", "get_diagnostics_enabled", "get_anonymize_username", "get_org_config", "get_last_scan"]);

    fake.release("get_org_config");
    await settle();
    expect(screen.getByTestId("org-name").textContent).toBe("Công ty A");
    fake.release();
    await settle();
    expect(heading()).toBe("Có 2 phần mềm cần chú ý");
    expect(screen.getAllByRole("switch").map((s) => s.getAttribute("aria-checked"))).toEqual(["false", "true"]);
    expect(tab("Phần mềm").textContent).toBe("Phần mềm 2");
    expect(screen.getByTestId("os-license").textContent).toContain("macOS 14.5");
  });

  it.each([
    ["a failing read", { failures: { get_org_config: "read org_config.json", get_last_scan: "x", get_diagnostics_enabled: "x", get_anonymize_username: "x" } }, "—"],
    ["an empty name", { answers: { get_org_config: { name: "" } } }, ""],
  ])("%s leaves the default display", async (_, bridge, orgLine) => {
    resetBridge(bridge);
    renderIn(I18nProvider, <MainPage />);
    await settle();
    expect(screen.getByTestId("org-name").textContent).toBe(orgLine);
    expect(heading()).toBe("Máy của bạn đang an toàn");
    expect(screen.getByTestId("last-scan-time").textContent).toBe("—");
    expect(tab("Phần mềm").textContent).toBe("Phần mềm");
    expect(screen.getAllByRole("switch").map((s) => s.getAttribute("aria-checked"))).toEqual(["true", "true"]);
  });
});

describe("manual scan", () => {
  it("counts down from 60 once a second after a result, then is idle again", async () => {
    vi.useFakeTimers();
    resetBridge({ answers: { get_last_scan: warningScan, run_scan: okScan }, held: ["run_scan"] });
    renderIn(I18nProvider, <MainPage />, "en");
    await settle();
    expect(heading()).toBe("2 items need attention");
    fireEvent.click(scanButton());
    expect(scanButton().textContent).toBe("Scanning…");
    expect(inactive(scanButton())).toBe(true);
    expect(scanButton().querySelector("svg").getAttribute("class")).toContain("animate-spin");
    fireEvent.click(scanButton());
    expect(argsOf("run_scan")).toHaveLength(1);

    fake.release("run_scan");
    await settle();
    expect(heading()).toBe("Your device is safe");
    expect(screen.queryByTestId("os-license")).toBeNull();
    expect(scanButton().textContent).toBe("Just scanned — try again in 60s");
    expect(scanButton().querySelector("svg").getAttribute("class")).not.toContain("animate-spin");
    // The badge keeps the count read at page load.
    expect(tab("Software").textContent).toBe("Software 2");

    await settle(999);
    expect(scanButton().textContent).toBe("Just scanned — try again in 60s");
    await settle(1);
    expect(scanButton().textContent).toBe("Just scanned — try again in 59s");
    await settle(58_000);
    expect(scanButton().textContent).toBe("Just scanned — try again in 1s");
    // The label follows a change of language at once.
    fireEvent.click(screen.getByRole("radio", { name: "vi" }));
    expect(scanButton().textContent).toBe("Vừa quét — thử lại sau 1s");
    expect(inactive(scanButton())).toBe(true);
    await settle(1000);
    expect(scanButton().textContent).toBe("Quét lại");
    expect(inactive(scanButton())).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("returns to idle at once after a failure, without a cooldown or a message", async () => {
    vi.useFakeTimers();
    resetBridge({ answers: { get_last_scan: warningScan }, failures: { run_scan: "save agent_state.json" } });
    renderIn(I18nProvider, <MainPage />);
    await settle();
    const before = document.body.textContent;
    fireEvent.click(scanButton());
    await settle();
    expect(scanButton().textContent).toBe("Quét lại");
    expect(inactive(scanButton())).toBe(false);
    expect(document.body.textContent).toBe(before);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("starts idle again after the tab was left during the cooldown, and reads again", async () => {
    vi.useFakeTimers();
    resetBridge({ answers: { get_last_scan: warningScan, run_scan: okScan } });
    renderIn(I18nProvider, <MainPage />);
    await settle();
    fireEvent.click(scanButton());
    await settle();
    expect(scanButton().textContent).toContain("60s");
    fireEvent.click(tab("Trợ giúp"));
    fireEvent.click(tab("Trạng thái"));
    fake.calls.length = 0;
    await settle();
    expect(scanButton().textContent).toBe("Quét lại");
    expect(heading()).toBe("Có 2 phần mềm cần chú ý");
  });
});

describe("privacy switches", () => {
  it("change at once, send the new value and are not undone by a failure", async () => {
    resetBridge({ failures: { set_diagnostics_enabled: "write agent_state.json", set_anonymize_username: "x" }, held: ["set_diagnostics_enabled"] });
    renderIn(I18nProvider, <MainPage />);
    await settle();
    const [diag, anon] = screen.getAllByRole("switch");
    expect(diag.getAttribute("aria-label")).toBe("Gửi dữ liệu chẩn đoán ẩn danh");
    fireEvent.click(diag);
    expect(diag.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(anon);
    fireEvent.click(anon);
    fake.release();
    await settle();
    expect(argsOf("set_diagnostics_enabled")).toEqual([{ enabled: false }]);
    expect(argsOf("set_anonymize_username")).toEqual([{ enabled: false }, { enabled: true }]);
    expect(diag.getAttribute("aria-checked")).toBe("false");
    expect(anon.getAttribute("aria-checked")).toBe("true");
  });
});

describe("transparency dialog", () => {
  it("reads the payload at each opening and keeps the last one until the next answer", async () => {
    resetBridge({ answers: { get_last_telemetry_payload: { agent_version: "0.1.5", system: { hostname: "máy" } } } });
    renderIn(I18nProvider, <MainPage />, "en");
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "See exactly what was sent" }));
    const dialog = screen.getByRole("dialog");
    expect(screen.getByTestId("payload").textContent).toBe("Loading…");
    await settle();
    expect(screen.getByTestId("payload").textContent).toBe('{\n  "agent_version": "0.1.5",\n  "system": {\n    "hostname": "máy"\n  }\n}');
    expect(dialog.textContent).toContain("Most recent data sent");
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent.click(dialog.parentElement);
    expect(screen.getByRole("dialog")).toBe(dialog);

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    fake.answers.get_last_telemetry_payload = [1];
    fake.hold("get_last_telemetry_payload");
    fireEvent.click(screen.getByRole("button", { name: "See exactly what was sent" }));
    expect(screen.getByTestId("payload").textContent).toContain('"agent_version": "0.1.5"');
    fake.release();
    await settle();
    expect(screen.getByTestId("payload").textContent).toBe("[\n  1\n]");
    expect(argsOf("get_last_telemetry_payload")).toHaveLength(2);
  });

  it("shows the loading text while no body was stored", async () => {
    resetBridge({ failures: { get_last_telemetry_payload: "x" } });
    renderIn(I18nProvider, <MainPage />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Xem chính xác dữ liệu được gửi" }));
    await settle();
    expect(screen.getByTestId("payload").textContent).toBe("Đang tải…");
  });
});

describe("the event navigate", () => {
  it("selects the help tab for the payload help, discarding the status tab, and nothing else", async () => {
    vi.useFakeTimers();
    resetBridge({ answers: { run_scan: okScan } });
    renderIn(I18nProvider, <MainPage />);
    await settle();
    expect(fake.listeners.map((l) => l.event)).toEqual(["navigate"]);
    fireEvent.click(scanButton());
    await settle();
    await emit("navigate", "status");
    expect(tab("Trạng thái").getAttribute("aria-selected")).toBe("true");
    await emit("navigate", "help");
    expect(tab("Trợ giúp").getAttribute("aria-selected")).toBe("true");
    expect(screen.queryByTestId("status-heading")).toBeNull();
    const calls = cmds().length;
    await emit("navigate", "help");
    expect(cmds().length).toBe(calls);
    fireEvent.click(tab("Trạng thái"));
    await settle();
    expect(scanButton().textContent).toBe("Quét lại");
  });

  it("reads nothing when the hidden window is shown again", async () => {
    renderIn(I18nProvider, <MainPage />);
    await settle();
    const calls = cmds().length;
    document.dispatchEvent(new Event("visibilitychange"));
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(cmds().length).toBe(calls);
  });
});
