import { describe, expect, it } from "vitest";

import { MISSING, formatDate, formatDateTime, formatText, orMissing } from "./format.js";

describe("formatText", () => {
  it.each([
    ["{n} item{n_plural} need attention", { n: 1 }, "1 item{n_plural} need attention"],
    ["{n} item{n_plural} need attention", { n: 2, n_plural: "s" }, "2 items need attention"],
    ["{n} item{n_plural} need attention", { n: 1, n_plural: "" }, "1 item need attention"],
    ["Có {n} phần mềm cần chú ý", { n: 0 }, "Có 0 phần mềm cần chú ý"],
    ["try again in {s}s", { s: 60 }, "try again in 60s"],
    ["{a}{a}{b}", { a: "x", b: 1.5 }, "xx1.5"],
    // Only braces around a plain name are placeholders.
    ["{} { n } {n-1} {n.x} {{n}}", { n: 7 }, "{} { n } {n-1} {n.x} {7}"],
    ["{ünicode} {n}", { n: 3, ünicode: "no" }, "{ünicode} 3"],
    ["unclosed {n", { n: 1 }, "unclosed {n"],
    // Inserted values are not scanned again.
    ["{a} {b}", { a: "{b}", b: "B" }, "{b} B"],
    ["{toString} {constructor}", {}, "{toString} {constructor}"],
    ["{x}", { x: null }, "null"],
    ["no placeholders", { n: 1 }, "no placeholders"],
  ])("%j with %j", (template, values, expected) => {
    expect(formatText(template, values)).toBe(expected);
  });
});

describe("display forms", () => {
  // The test run sets TZ to a zone west of UTC (see vite.config.js), so a date shown as midnight
  // local time would land on the day before.
  it("runs west of UTC", () => {
    expect(new Date("2025-10-12T00:00:00Z").getTimezoneOffset()).toBeGreaterThan(0);
  });

  it.each([
    ["2025-10-12", "vi", "12/10/2025"],
    ["2025-10-12", "en", "10/12/2025"],
    ["2026-01-01", "vi", "01/01/2026"],
    ["2026-01-01", "en", "01/01/2026"],
    ["2025-12-31", "en", "12/31/2025"],
  ])("the install date %s in %s reads %s", (ymd, locale, expected) => {
    expect(formatDate(ymd, locale)).toBe(expected);
  });

  it.each([
    ["vi", "14:04 05 thg 3"],
    ["en", "Mar 05, 02:04 PM"],
  ])("a time stamp is shown in the computer's zone (%s)", (locale, expected) => {
    const local = new Date(2026, 2, 5, 14, 4, 30);
    expect(formatDateTime(local.toISOString(), locale)).toBe(expected);
  });

  it("any language other than vi takes the en-US forms", () => {
    expect(formatDate("2025-10-12", "fr")).toBe("10/12/2025");
  });

  it.each([null, undefined, ""])("a missing value (%j) is the em dash", (value) => {
    expect(formatDate(value, "vi")).toBe(MISSING);
    expect(formatDateTime(value, "en")).toBe(MISSING);
    expect(orMissing(value)).toBe("\u2014");
  });

  it("keeps a value that is there, even a zero", () => {
    expect(orMissing(0)).toBe(0);
    expect(orMissing("14.6")).toBe("14.6");
  });

  it.each(["2025-13-01", "2025-02-30", "12/10/2025", "2025-1-5", "not a date"])("shows an unreadable date %j as written", (text) => {
    expect(formatDate(text, "vi")).toBe(text);
  });

  it("shows an unreadable time stamp as written", () => {
    expect(formatDateTime("not a time", "vi")).toBe("not a time");
  });
});
