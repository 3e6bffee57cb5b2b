// Text templates and the display forms of times, dates and missing values.

export const MISSING = "\u2014";

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// Replaces each "{name}" whose name is a member of `values`; everything else, unknown names and
// braces around anything but a plain name, stays as written. Inserted values are not rescanned.
export function formatText(template, values = {}) {
  return String(template).replace(PLACEHOLDER, (whole, name) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function localeTag(locale) {
  return locale === "vi" ? "vi-VN" : "en-US";
}

function isMissing(value) {
  return value === null || value === undefined || value === "";
}

// A UTC time stamp in the computer's time zone: two-digit hour and minute, day and short month.
export function formatDateTime(timestamp, locale) {
  if (isMissing(timestamp)) return MISSING;
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return String(timestamp);
  return date.toLocaleString(localeTag(locale), {
    hour: "2-digit",
    minute: "2-digit",
    day: "2-digit",
    month: "short",
  });
}

const YMD = /^(\d{4})-(\d{2})-(\d{2})$/;

// A "%Y-%m-%d" calendar date, the same day in every time zone: formatted as midnight UTC in UTC.
export function formatDate(ymd, locale) {
  if (isMissing(ymd)) return MISSING;
  const m = YMD.exec(String(ymd));
  if (!m) return String(ymd);
  const date = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  // Date.UTC rolls 2025-02-30 over into March; such a text is no calendar day.
  if (date.getUTCMonth() !== Number(m[2]) - 1 || date.getUTCDate() !== Number(m[3])) return String(ymd);
  return date.toLocaleDateString(localeTag(locale), {
    day: "2-digit",
    month: "2-digit",
    year: "numeric",
    timeZone: "UTC",
  });
}

// A value to show, or the em dash when it is absent or empty.
export function orMissing(value) {
  return isMissing(value) ? MISSING : value;
}
