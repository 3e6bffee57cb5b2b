// How the main page turns the records it reads into what it shows: levels, badges, counts and the
// connection state. Texts are dictionary keys under `main`, resolved by the caller.

import { formatText } from "../shared/index.js";

export const LEVELS = {
  ok: { ring: "#D1FAE5", disc: "#00C896", glyph: "check", heading: "statusOk", sub: "statusOkSub" },
  warning: { ring: "#FEF3C7", disc: "#FF9500", glyph: "exclamation", heading: "statusWarn", sub: "statusWarnSub" },
  critical: { ring: "#FEE2E2", disc: "#FF3B30", glyph: "cross", heading: "statusCritical", sub: "statusCriticalSub" },
};

const own = (table, key) => typeof key === "string" && Object.prototype.hasOwnProperty.call(table, key);

// No scan known yet reads as "ok".
export function levelOf(scan) {
  return own(LEVELS, scan?.status) ? scan.status : "ok";
}

function attentionOf(scan) {
  const n = scan?.attentionCount;
  return Number.isInteger(n) && n > 0 ? n : 0;
}

// The heading and the line below it, in the dictionary `t` of the current language.
export function levelTexts(t, scan) {
  const level = levelOf(scan);
  const { heading, sub } = LEVELS[level];
  const n = attentionOf(scan);
  return {
    level,
    heading: formatText(t.main[heading], { n, n_plural: n === 1 ? "" : "s" }),
    sub: t.main[sub],
  };
}

// The software tab's badge: the attention count of the scan read at page load, 0 without one.
export function attentionBadge(scan) {
  return attentionOf(scan);
}

const OS_LICENSE = {
  licensed: { text: "osLicenseLicensed", tone: "green" },
  unlicensed: { text: "osLicenseUnlicensed", tone: "red" },
  attention: { text: "osLicenseAttention", tone: "amber" },
  not_applicable: { text: "osLicenseNotApplicable", tone: "gray" },
};

export function osLicenseBadge(status) {
  return own(OS_LICENSE, status) ? OS_LICENSE[status] : { text: "osLicenseUnknown", tone: "gray" };
}

const SOFTWARE = {
  licensed: { text: "badgeLicensed", tone: "green" },
  free: { text: "badgeFree", tone: "blue" },
  attention: { text: "badgeAttention", tone: "amber" },
};

export function softwareBadge(status) {
  return own(SOFTWARE, status) ? SOFTWARE[status] : { text: "badgeUnknown", tone: "gray" };
}

// The connection card's texts belong to the card, not to the dictionaries.
export const CONNECTION_TEXTS = {
  vi: {
    title: "Kết nối máy chủ",
    none: "Chưa có dữ liệu kết nối",
    ok: "Đã kết nối máy chủ",
    failed: "Không kết nối được máy chủ",
    change: "Đổi địa chỉ máy chủ",
    placeholder: "https://...",
    hint: "Để trống để dùng địa chỉ mặc định. Áp dụng ngay, không cần cài lại.",
    save: "Lưu",
    saving: "Đang lưu…",
    cancel: "Huỷ",
    saved: "Đã lưu địa chỉ máy chủ.",
  },
  en: {
    title: "Server connection",
    none: "No connection data yet",
    ok: "Connected to server",
    failed: "Cannot reach server",
    change: "Change server address",
    placeholder: "https://...",
    hint: "Leave empty to use the default. Applies immediately — no reinstall.",
    save: "Save",
    saving: "Saving…",
    cancel: "Cancel",
    saved: "Server address saved.",
  },
};

export function connectionTexts(locale) {
  return locale === "vi" ? CONNECTION_TEXTS.vi : CONNECTION_TEXTS.en;
}

// The dot colour and the text key for the last recorded exchange (none: nothing recorded yet).
export function connectionState(exchange) {
  if (exchange === null || exchange === undefined) return { dot: "rgb(148 163 184)", text: "none" };
  return exchange.ok === true ? { dot: "rgb(16 185 129)", text: "ok" } : { dot: "rgb(239 68 68)", text: "failed" };
}

// The stored report body as the dialog shows it: two-space indentation, members in the order
// received, characters outside ASCII as they are.
export function payloadText(payload) {
  return JSON.stringify(payload, null, 2);
}

export const SCAN_COOLDOWN_S = 60;
export const COPIED_MS = 1500;
export const CONFIRM_MS = 3000;
export const POLL_MS = 15000;
export const HOUR_MS = 3600 * 1000;
