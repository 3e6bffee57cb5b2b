import { describe, expect, it } from "vitest";

import { en, vi } from "../shared/index.js";
import {
  attentionBadge,
  connectionState,
  connectionTexts,
  levelOf,
  levelTexts,
  osLicenseBadge,
  payloadText,
  softwareBadge,
} from "./presentation.js";

describe("level of the last scan", () => {
  it.each([
    [null, "vi", "ok", "Máy của bạn đang an toàn", vi.main.statusOkSub],
    [{ status: "ok", attentionCount: 0 }, "en", "ok", "Your device is safe", en.main.statusOkSub],
    [{ status: "warning", attentionCount: 1 }, "en", "warning", "1 item need attention", en.main.statusWarnSub],
    [{ status: "warning", attentionCount: 2 }, "en", "warning", "2 items need attention", en.main.statusWarnSub],
    [{ status: "warning", attentionCount: 1 }, "vi", "warning", "Có 1 phần mềm cần chú ý", vi.main.statusWarnSub],
    [{ status: "warning" }, "en", "warning", "0 items need attention", en.main.statusWarnSub],
    [{ status: "critical", attentionCount: 5 }, "vi", "critical", "Cần xử lý ngay", vi.main.statusCriticalSub],
    [{ status: "critical", attentionCount: 5 }, "en", "critical", "Action required", en.main.statusCriticalSub],
    [{ status: "toString" }, "en", "ok", "Your device is safe", en.main.statusOkSub],
  ])("%j in %s", (scan, locale, level, heading, sub) => {
    const t = locale === "vi" ? vi : en;
    expect(levelOf(scan)).toBe(level);
    expect(levelTexts(t, scan)).toEqual({ level, heading, sub });
  });
});

describe("attention badge", () => {
  it.each([
    [null, 0],
    [{ attentionCount: 0 }, 0],
    [{ attentionCount: 4 }, 4],
    [{}, 0],
    [{ attentionCount: -2 }, 0],
    [{ attentionCount: "3" }, 0],
  ])("%j gives %i", (scan, n) => expect(attentionBadge(scan)).toBe(n));
});

describe("badges", () => {
  it.each([
    ["licensed", "osLicenseLicensed", "green", "Đã kích hoạt"],
    ["unlicensed", "osLicenseUnlicensed", "red", "Chưa kích hoạt"],
    ["attention", "osLicenseAttention", "amber", "Cần chú ý"],
    ["not_applicable", "osLicenseNotApplicable", "gray", "Không áp dụng"],
    ["genuine", "osLicenseUnknown", "gray", "Không rõ"],
    [undefined, "osLicenseUnknown", "gray", "Không rõ"],
    ["constructor", "osLicenseUnknown", "gray", "Không rõ"],
  ])("OS licence %j", (status, text, tone, vi_text) => {
    expect(osLicenseBadge(status)).toEqual({ text, tone });
    expect(vi.main[text]).toBe(vi_text);
  });

  it.each([
    ["licensed", "badgeLicensed", "green", "Licensed"],
    ["free", "badgeFree", "blue", "Free"],
    ["attention", "badgeAttention", "amber", "Needs attention"],
    ["unknown", "badgeUnknown", "gray", "Unknown"],
    ["pirated", "badgeUnknown", "gray", "Unknown"],
    [null, "badgeUnknown", "gray", "Unknown"],
  ])("software %j", (status, text, tone, en_text) => {
    expect(softwareBadge(status)).toEqual({ text, tone });
    expect(en.main[text]).toBe(en_text);
  });
});

describe("connection card", () => {
  it.each([
    [null, "rgb(148 163 184)", "Chưa có dữ liệu kết nối", "No connection data yet"],
    [{ op: "heartbeat", ok: true, detail: "200 OK" }, "rgb(16 185 129)", "Đã kết nối máy chủ", "Connected to server"],
    [{ op: "report", ok: false, detail: "POST /x: refused" }, "rgb(239 68 68)", "Không kết nối được máy chủ", "Cannot reach server"],
  ])("%j", (exchange, dot, viText, enText) => {
    const state = connectionState(exchange);
    expect(state.dot).toBe(dot);
    expect(connectionTexts("vi")[state.text]).toBe(viText);
    expect(connectionTexts("en")[state.text]).toBe(enText);
  });

  it("speaks English for every language but Vietnamese", () => {
    expect(connectionTexts("fr")).toBe(connectionTexts("en"));
  });
});

describe("payload text", () => {
  it("keeps the order received, indents by two and writes non-ASCII as it is", () => {
    const text = payloadText({ system: { hostname: "máy-của-tôi", os: "macOS" }, agent_version: "0.1.5", verdicts: [] });
    expect(text).toBe(
      '{\n  "system": {\n    "hostname": "máy-của-tôi",\n    "os": "macOS"\n  },\n  "agent_version": "0.1.5",\n  "verdicts": []\n}',
    );
  });

  it.each([
    ["text", '"text"'],
    [0, "0"],
    [false, "false"],
    [[1, { a: null }], '[\n  1,\n  {\n    "a": null\n  }\n]'],
  ])("shows %j as JSON", (value, text) => expect(payloadText(value)).toBe(text));
});
