// Accessibility probes for the browser tests: the axe-core audit, the focus indicator of each
// Tab stop, and the visual order of a run of text.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

import { assert } from "./expect.js";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// WCAG 2.1 A and AA plus the best-practice rules. Colour contrast is left out: the tone table
// fixes those colours.
const AXE_OPTIONS = {
  runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] },
  rules: { "color-contrast": { enabled: false } },
  resultTypes: ["violations"],
};

// Evaluated rather than added as a script tag: the page policy allows no inline script.
export async function audit(page, where) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  const violations = await page.evaluate((options) => window.axe.run(document, options).then((r) => r.violations), AXE_OPTIONS);
  const found = violations.map((v) => `${v.id}: ${v.help}\n${v.nodes.map((n) => `    ${n.target.join(" ")}`).join("\n")}`);
  assert.deepEqual(found, [], `${where}: axe found\n${found.join("\n")}`);
}

// What the focused element draws to show its focus, and whether every clipping ancestor (and the
// viewport) leaves all of it visible. Waits for the element's transitions first.
export function focusIndicator(page) {
  return page.evaluate(async () => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    await Promise.all(el.getAnimations().map((a) => a.finished.catch(() => {})));
    const s = getComputedStyle(el);
    let reach = -1; // how far outside its border box the indicator is drawn; -1: none
    const invisible = (colour) => colour === "transparent" || /rgba\([^)]*,\s*0\)$/.test(colour);
    if (s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0 && !invisible(s.outlineColor)) {
      const width = s.outlineStyle === "auto" ? Math.max(2, parseFloat(s.outlineWidth)) : parseFloat(s.outlineWidth);
      reach = Math.max(reach, width + parseFloat(s.outlineOffset || "0"));
    }
    if (s.boxShadow !== "none") {
      // Each shadow: colour, then x y blur spread, maybe "inset"; a ring is a spread > 0.
      for (const shadow of s.boxShadow.split(/,(?![^(]*\))/)) {
        const lengths = (shadow.match(/-?[\d.]+px/g) || []).map(parseFloat);
        const spread = lengths[3] ?? 0;
        const alpha = /rgba\([^)]*,\s*([\d.]+)\)/.exec(shadow);
        if (spread <= 0 || (alpha && parseFloat(alpha[1]) === 0)) continue;
        reach = Math.max(reach, /inset/.test(shadow) ? 0 : spread + Math.abs(lengths[0]) + Math.abs(lengths[1]));
      }
    }
    const r = el.getBoundingClientRect();
    const ring = { left: r.left - reach, top: r.top - reach, right: r.right + reach, bottom: r.bottom + reach };
    const clippedBy = [];
    const inside = (box, what) => {
      const e = 0.5;
      if (ring.left < box.left - e || ring.top < box.top - e || ring.right > box.right + e || ring.bottom > box.bottom + e) {
        clippedBy.push(what);
      }
    };
    for (let a = el.parentElement; a; a = a.parentElement) {
      const as = getComputedStyle(a);
      if (as.overflowX === "visible" && as.overflowY === "visible") continue;
      const ar = a.getBoundingClientRect();
      const left = ar.left + a.clientLeft;
      const top = ar.top + a.clientTop;
      inside({ left, top, right: left + a.clientWidth, bottom: top + a.clientHeight }, a.tagName.toLowerCase() + (a.className ? `.${String(a.className).split(" ").slice(0, 3).join(".")}` : ""));
    }
    inside({ left: 0, top: 0, right: innerWidth, bottom: innerHeight }, "viewport");
    const name = (el.getAttribute("aria-label") || el.textContent || el.tagName).trim().slice(0, 40);
    return { name, role: el.getAttribute("role") || el.tagName.toLowerCase(), reach, clippedBy };
  });
}

// Presses Tab from the top of the page until focus comes round again; every stop must show an
// indicator that nothing clips. Returns the stops, as [role, name].
export async function tabStops(page, where, { max = 40 } = {}) {
  // Focus, then remove, an element at the top of the body: the next Tab starts from there.
  await page.evaluate(() => {
    const start = document.createElement("div");
    start.tabIndex = -1;
    document.body.prepend(start);
    start.focus();
    start.remove();
  });
  const stops = [];
  for (let i = 0; i < max; i += 1) {
    await page.keyboard.press("Tab");
    const f = await focusIndicator(page);
    if (!f) break;
    if (stops.length > 0 && stops[0][1] === f.name && stops[0][0] === f.role) break;
    assert.ok(f.reach >= 0, `${where}: "${f.name}" (${f.role}) shows no focus indicator`);
    assert.deepEqual(f.clippedBy, [], `${where}: the focus indicator of "${f.name}" is clipped`);
    stops.push([f.role, f.name]);
  }
  return stops;
}

// True when the characters of `text` (a run inside the element) are laid out left to right.
export function readsLeftToRight(locator, text) {
  return locator.evaluate((root, wanted) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    let whole = "";
    const nodes = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      nodes.push([n, whole.length]);
      whole += n.data;
    }
    const at = whole.indexOf(wanted);
    if (at < 0) throw new Error(`"${wanted}" is not in "${whole}"`);
    const xs = [];
    for (let i = at; i < at + wanted.length; i += 1) {
      const [node, start] = nodes.filter(([, s]) => s <= i).pop();
      const range = document.createRange();
      range.setStart(node, i - start);
      range.setEnd(node, i - start + 1);
      xs.push(range.getBoundingClientRect().left);
    }
    return xs.every((x, i) => i === 0 || x > xs[i - 1]);
  }, text);
}
