// The bridge has to be on the window before the page modules load.
import { argsOf, cmds, fake, inactive, renderIn, resetBridge, settle } from "../../test/main-page.jsx";

import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { I18nProvider, formatDateTime } from "../shared/index.js";
import { HelpTab } from "./HelpTab.jsx";
import { MainPage } from "./MainPage.jsx";
import { SoftwareTab } from "./SoftwareTab.jsx";

const org = { name: "Công ty A", itEmail: "it@a.vn" };
const software = [
  { id: "a", name: "Ảnh Pro", vendor: "Adobe", version: "25.1", installDate: "2025-10-12", status: "attention" },
  { id: "b", name: "bbedit", vendor: "", version: "—", installDate: "2026-01-02", status: "free" },
  { id: "c", name: "Cc", vendor: "C Ltd", version: "1", installDate: "", status: "pirated" },
  { id: "d", name: "Dd", vendor: "D", version: "2", installDate: "2024-02-29", status: "licensed" },
];

beforeEach(() => resetBridge());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe("software tab", () => {
  it.each([
    ["vi", ["Cần chú ý", "Miễn phí", "Chưa rõ", "Có license"], ["Adobe · v25.1 · 12/10/2025", "— · v— · 02/01/2026", "C Ltd · v1 · —", "D · v2 · 29/02/2024"]],
    ["en", ["Needs attention", "Free", "Unknown", "Licensed"], ["Adobe · v25.1 · 10/12/2025", "— · v— · 01/02/2026", "C Ltd · v1 · —", "D · v2 · 02/29/2024"]],
  ])("lists the entries in the order received (%s)", async (locale, badges, lines) => {
    resetBridge({ answers: { get_last_scan: { status: "critical", attentionCount: 3, software }, get_org_config: org } });
    renderIn(I18nProvider, <SoftwareTab />, locale);
    expect(cmds()).toEqual(["get_last_scan", "get_org_config"]);
    await settle();
    const rows = within(screen.getByRole("list")).getAllByRole("listitem");
    expect(rows.map((r) => r.querySelector(".truncate").textContent)).toEqual(["Ảnh Pro", "bbedit", "Cc", "Dd"]);
    expect(rows.map((r) => r.querySelector("[aria-hidden]").textContent)).toEqual(["Ả", "b", "C", "D"]);
    expect(rows.map((r) => r.querySelectorAll(".truncate")[1].textContent)).toEqual(lines);
    expect(rows.map((r) => r.querySelector(".rounded-full").textContent)).toEqual(badges);
    expect(screen.getByTestId("it-email").textContent).toBe("it@a.vn");
  });

  it.each([
    ["no scan", { answers: { get_last_scan: null } }],
    ["an empty list", { answers: { get_last_scan: { status: "ok", software: [] } } }],
    ["a failing read", { failures: { get_last_scan: "read agent_state.json", get_org_config: "x" } }],
  ])("shows the empty state for %s", async (_, bridge) => {
    resetBridge(bridge);
    renderIn(I18nProvider, <SoftwareTab />);
    await settle();
    expect(screen.getByText("Chưa có dữ liệu — hãy quét lần đầu.")).toBeTruthy();
    expect(screen.queryByRole("list")).toBeNull();
  });

  it("copies the IT address and says so for 1.5 s; without an address it does nothing", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    resetBridge({ answers: { get_org_config: org } });
    renderIn(I18nProvider, <SoftwareTab />, "en");
    await settle();
    const button = screen.getByRole("button", { name: "Copy email" });
    fireEvent.click(button);
    await settle();
    expect(writeText).toHaveBeenCalledWith("it@a.vn");
    expect(button.textContent).toBe("Copied");
    await settle(1499);
    expect(button.textContent).toBe("Copied");
    await settle(1);
    expect(button.textContent).toBe("Copy email");

    writeText.mockRejectedValueOnce(new Error("denied"));
    fireEvent.click(button);
    await settle();
    expect(button.textContent).toBe("Copy email");
    cleanup();

    writeText.mockClear();
    resetBridge({ failures: { get_org_config: "read org_config.json" } });
    renderIn(I18nProvider, <SoftwareTab />, "en");
    await settle();
    expect(screen.getByTestId("it-email").textContent).toBe("—");
    fireEvent.click(screen.getByRole("button", { name: "Copy email" }));
    await settle();
    expect(writeText).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Copy email" }).disabled).toBe(false);
  });
});

const card = (id) => screen.getByTestId(id);

describe("help tab", () => {
  it("reads in order, opens the third question only and offers contact IT", async () => {
    resetBridge({ answers: { get_org_config: org, get_backend_url: "https://b.example" } });
    renderIn(I18nProvider, <HelpTab />);
    expect(cmds()).toEqual(["get_backend_url", "get_last_telemetry_status", "get_org_config", "get_notifications_muted_until"]);
    await settle();
    const questions = screen.getAllByRole("button", { expanded: true }).map((b) => b.textContent);
    expect(questions).toEqual(["Tôi có bị theo dõi không?"]);
    expect(screen.getAllByRole("button", { expanded: false })).toHaveLength(3);
    fireEvent.click(screen.getByRole("button", { name: "it@a.vn" }));
    expect(argsOf("open_contact_it_mail")).toEqual([{ message: null }]);
  });

  it("still invokes the mail command when the address is unknown", async () => {
    resetBridge({ failures: { get_org_config: "x", open_contact_it_mail: "no handler" } });
    renderIn(I18nProvider, <HelpTab />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "—" }));
    await settle();
    expect(argsOf("open_contact_it_mail")).toEqual([{ message: null }]);
  });
});

describe("mute card", () => {
  it("shows a stored mute's end, also a past one, and resumes", async () => {
    resetBridge({ answers: { get_notifications_muted_until: "2020-01-02T03:04:05+00:00" } });
    renderIn(I18nProvider, <HelpTab />, "en");
    await settle();
    const mute = card("mute-card");
    expect(within(mute).getByTestId("muted-until").textContent).toBe(formatDateTime("2020-01-02T03:04:05Z", "en"));
    expect(within(mute).queryByRole("button", { name: "24 hours" })).toBeNull();
    fake.failures.unmute_notifications = "write agent_state.json";
    fireEvent.click(within(mute).getByRole("button", { name: "Resume notifications" }));
    await settle();
    expect(within(mute).getByTestId("muted-until")).toBeTruthy();
    delete fake.failures.unmute_notifications;
    fireEvent.click(within(mute).getByRole("button", { name: "Resume notifications" }));
    await settle();
    expect(within(mute).getByRole("button", { name: "24 hours" })).toBeTruthy();
    expect(within(mute).getByRole("button", { name: "7 days" })).toBeTruthy();
  });

  it.each([
    ["24 hours", 24],
    ["7 days", 168],
  ])("%s mutes until the page's own time plus that many hours", async (label, hours) => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-03-05T10:00:00.250Z"));
    renderIn(I18nProvider, <HelpTab />, "en");
    await settle();
    fake.failures.mute_notifications = "write agent_state.json";
    fireEvent.click(screen.getByRole("button", { name: label }));
    await settle();
    expect(screen.queryByTestId("muted-until")).toBeNull();
    delete fake.failures.mute_notifications;
    fireEvent.click(screen.getByRole("button", { name: label }));
    await settle();
    expect(argsOf("mute_notifications")).toEqual([{ durationHours: hours }, { durationHours: hours }]);
    const until = new Date(Date.parse("2026-03-05T10:00:00.250Z") + hours * 3600e3).toISOString();
    expect(screen.getByTestId("muted-until").textContent).toBe(formatDateTime(until, "en"));
  });

  it("offers the two mute buttons when the read fails", async () => {
    resetBridge({ failures: { get_notifications_muted_until: "x" } });
    renderIn(I18nProvider, <HelpTab />);
    await settle();
    expect(screen.getByRole("button", { name: "24 giờ" })).toBeTruthy();
  });
});

describe("connection card", () => {
  const exchange = { at: "2026-03-05T14:04:00Z", op: "heartbeat", ok: true, detail: "200 OK" };

  it("polls the last exchange every 15 s while the help tab is shown, and stops when it is left", async () => {
    vi.useFakeTimers();
    resetBridge({ answers: { get_backend_url: "https://b.example" } });
    renderIn(I18nProvider, <MainPage />);
    await settle();
    fireEvent.click(screen.getByRole("tab", { name: "Trợ giúp" }));
    await settle();
    const polls = () => fake.callsOf("get_last_telemetry_status").length;
    expect(polls()).toBe(1);
    expect(card("connection-text").textContent).toBe("Chưa có dữ liệu kết nối");
    expect(card("connection-dot").style.backgroundColor).toBe("rgb(148, 163, 184)");
    expect(screen.queryByTestId("connection-detail")).toBeNull();

    fake.answers.get_last_telemetry_status = exchange;
    await settle(14_999);
    expect(polls()).toBe(1);
    await settle(1);
    expect(polls()).toBe(2);
    // The fake answers 1 ms later when it is called from a timer.
    await settle(1);
    expect(card("connection-text").textContent).toBe("Đã kết nối máy chủ");
    expect(card("connection-dot").style.backgroundColor).toBe("rgb(16, 185, 129)");
    expect(card("connection-detail").textContent).toBe(`heartbeat · 200 OK · ${formatDateTime(exchange.at, "vi")}`);

    fake.answers.get_last_telemetry_status = { ...exchange, op: "report", ok: false, detail: "POST /api/v1/agents/report: connect" };
    await settle(15_000);
    expect(card("connection-text").textContent).toBe("Không kết nối được máy chủ");
    expect(card("connection-dot").style.backgroundColor).toBe("rgb(239, 68, 68)");

    fake.failures.get_last_telemetry_status = "x";
    await settle(15_000);
    expect(card("connection-text").textContent).toBe("Chưa có dữ liệu kết nối");
    expect(polls()).toBe(4);

    fireEvent.click(screen.getByRole("tab", { name: "Trạng thái" }));
    await settle(60_000);
    expect(polls()).toBe(4);
    expect(fake.callsOf("get_backend_url")).toHaveLength(1);
    fireEvent.click(screen.getByRole("tab", { name: "Trợ giúp" }));
    expect(polls()).toBe(5);
    expect(fake.callsOf("get_backend_url")).toHaveLength(2);
  });

  it("does not wait for an outstanding poll before the next", async () => {
    vi.useFakeTimers();
    resetBridge({ held: ["get_last_telemetry_status"] });
    renderIn(I18nProvider, <HelpTab />);
    await settle(30_000);
    expect(fake.callsOf("get_last_telemetry_status")).toHaveLength(3);
  });

  const edit = async (text) => {
    fireEvent.click(screen.getByRole("button", { name: "Change server address" }));
    const field = screen.getByRole("textbox", { name: "Change server address" });
    fireEvent.change(field, { target: { value: text } });
    return field;
  };

  it("shows the command's refusal in red, keeps editing and the entry", async () => {
    resetBridge({ answers: { get_backend_url: "https://b.example" }, failures: { set_backend_url: "URL phải bắt đầu bằng https://" }, held: ["set_backend_url"] });
    renderIn(I18nProvider, <HelpTab />, "en");
    await settle();
    expect(card("backend-url").textContent).toBe("https://b.example");
    const field = await edit("  http://x.example ");
    expect(field.value).toBe("  http://x.example ");
    expect(field.getAttribute("placeholder")).toBe("https://...");
    expect(field.getAttribute("spellcheck")).toBe("false");
    expect(field.getAttribute("autocapitalize")).toBe("off");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(inactive(screen.getByRole("button", { name: "Saving…" }))).toBe(true);
    fake.release();
    await settle();
    expect(argsOf("set_backend_url")).toEqual([{ url: "http://x.example" }]);
    const error = screen.getByRole("alert");
    expect(error.textContent).toBe("URL phải bắt đầu bằng https://");
    expect(error.style.color).toBe("rgb(239, 68, 68)");
    expect(field.value).toBe("  http://x.example ");
    expect(inactive(screen.getByRole("button", { name: "Save" }))).toBe(false);

    // A new attempt clears the old text first; cancelling restores the address in effect.
    fake.hold("set_backend_url");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(screen.queryByRole("alert")).toBeNull();
    fake.release();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(card("backend-url").textContent).toBe("https://b.example");
    fireEvent.click(screen.getByRole("button", { name: "Change server address" }));
    expect(screen.getByRole("textbox", { name: /Đổi địa chỉ máy chủ|Change server address/ }).value).toBe("https://b.example");
  });

  it("takes the answer as the address in effect and confirms for 3 s", async () => {
    vi.useFakeTimers();
    resetBridge({ answers: { get_backend_url: "https://b.example", set_backend_url: "https://env.example" } });
    renderIn(I18nProvider, <HelpTab />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Đổi địa chỉ máy chủ" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Đổi địa chỉ máy chủ" }), { target: { value: "   " } });
    fireEvent.click(screen.getByRole("button", { name: "Lưu" }));
    await settle();
    expect(argsOf("set_backend_url")).toEqual([{ url: "" }]);
    expect(screen.queryByRole("textbox", { name: "Đổi địa chỉ máy chủ" })).toBeNull();
    expect(card("backend-url").textContent).toBe("https://env.example");
    const saved = screen.getByRole("status");
    expect(saved.textContent).toBe("Đã lưu địa chỉ máy chủ.");
    expect(saved.style.color).toBe("rgb(5, 150, 105)");
    await settle(2999);
    expect(screen.queryByRole("status")).not.toBeNull();
    await settle(1);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows the dash and an empty field when the address cannot be read", async () => {
    resetBridge({ failures: { get_backend_url: "x" } });
    renderIn(I18nProvider, <HelpTab />);
    await settle();
    expect(card("backend-url").textContent).toBe("—");
    fireEvent.click(screen.getByRole("button", { name: "Đổi địa chỉ máy chủ" }));
    expect(screen.getByRole("textbox", { name: /Đổi địa chỉ máy chủ|Change server address/ }).value).toBe("");
  });
});

describe("report card", () => {
  it("sends the trimmed text, shows the sent state for 3 s and is disabled for blanks", async () => {
    vi.useFakeTimers();
    resetBridge({ held: ["report_issue"] });
    renderIn(I18nProvider, <HelpTab />, "en");
    await settle();
    const area = screen.getByPlaceholderText("Example: The agent keeps showing a wrong warning…");
    const button = screen.getByRole("button", { name: "Send report" });
    expect(inactive(button)).toBe(true);
    fireEvent.change(area, { target: { value: " \n\t " } });
    expect(inactive(button)).toBe(true);
    fireEvent.change(area, { target: { value: "  Sai cảnh báo\n" } });
    expect(inactive(button)).toBe(false);
    // No busy state: a second choice before the answer sends again.
    fireEvent.click(button);
    fireEvent.click(button);
    expect(argsOf("report_issue")).toEqual([{ message: "Sai cảnh báo" }, { message: "Sai cảnh báo" }]);
    fake.release();
    await settle();
    expect(area.value).toBe("");
    expect(button.textContent).toBe("Sent — thank you!");
    expect(inactive(button)).toBe(true);
    await settle(3000);
    expect(button.textContent).toBe("Send report");
    expect(inactive(button)).toBe(true);
  });

  it("keeps the text when the command fails", async () => {
    resetBridge({ failures: { report_issue: "x" } });
    renderIn(I18nProvider, <HelpTab />);
    await settle();
    const area = screen.getByRole("textbox", { name: "Báo lỗi cho team" });
    fireEvent.change(area, { target: { value: "Lỗi" } });
    fireEvent.click(screen.getByRole("button", { name: "Gửi báo lỗi" }));
    await settle();
    expect(area.value).toBe("Lỗi");
    expect(inactive(screen.getByRole("button", { name: "Gửi báo lỗi" }))).toBe(false);
  });
});
