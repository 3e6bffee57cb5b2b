import { describe, expect, it } from "vitest";

import { en, vi } from "./dictionaries.js";

// Leaf paths with their kind: "text" or the length of a list.
function shape(node, prefix = "") {
  return Object.entries(node).flatMap(([key, value]) => {
    const path = prefix ? `${prefix}.${key}` : key;
    if (Array.isArray(value)) return [[path, `list of ${value.length}`]];
    if (value !== null && typeof value === "object") return shape(value, path);
    return [[path, typeof value]];
  });
}

function leaves(node) {
  return Object.values(node).flatMap((value) =>
    Array.isArray(value) ? value : value !== null && typeof value === "object" ? leaves(value) : [value],
  );
}

const placeholdersOf = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]);

function placeholderMap(dict) {
  const out = {};
  const walk = (node, prefix) => {
    for (const [key, value] of Object.entries(node)) {
      const path = prefix ? `${prefix}.${key}` : key;
      if (typeof value === "string") {
        const names = placeholdersOf(value);
        if (names.length) out[path] = names;
      } else if (Array.isArray(value)) {
        value.forEach((v, i) => {
          const names = placeholdersOf(v);
          if (names.length) out[`${path}.${i}`] = names;
        });
      } else walk(value, path);
    }
  };
  walk(dict, "");
  return out;
}

describe("dictionaries", () => {
  it("have the same key tree, lists of the same length, and every leaf a text or a list", () => {
    expect(shape(en)).toEqual(shape(vi));
    expect(shape(vi).filter(([, kind]) => kind !== "string" && !kind.startsWith("list"))).toEqual([]);
  });

  it("hold the 79 keys in four sections", () => {
    const paths = shape(vi).map(([path]) => path);
    expect(paths).toHaveLength(79);
    const counts = {};
    for (const p of paths) counts[p.split(".")[0]] = (counts[p.split(".")[0]] ?? 0) + 1;
    expect(counts).toEqual({
      consent: 24,
      main: 50,
      transparency: 3,
      common: 2,
    });
    expect(vi.consent.sees).toHaveLength(5);
    expect(vi.consent.nevers).toHaveLength(7);
    expect(vi.consent.protections).toHaveLength(4);
  });

  it.each([
    ["vi", vi],
    ["en", en],
  ])("%s has no empty text and no stray white space", (_, dict) => {
    for (const text of leaves(dict)) {
      expect(typeof text).toBe("string");
      expect(text.trim()).not.toBe("");
      expect(text).toBe(text.trim());
    }
  });

  it("carry placeholders only where the pages fill them", () => {
    expect(placeholderMap(vi)).toEqual({ "main.statusWarn": ["n"], "main.scanCooldown": ["s"] });
    expect(placeholderMap(en)).toEqual({ "main.statusWarn": ["n", "n_plural"], "main.scanCooldown": ["s"] });
  });

  it("give the source repository without a scheme, the same in both languages", () => {
    expect(vi.consent.sourceLink).toBe(en.consent.sourceLink);
    expect(vi.consent.sourceLink).not.toMatch(/^[a-z]+:\/\//i);
    expect(vi.consent.sourceLink).toMatch(/^[^\s/]+\.[^\s/]+(\/\S*)?$/);
  });

  it("quote the transparency link's label in the fourth answer", () => {
    expect(vi.main.helpA4).toContain(`"${vi.main.transparency}"`);
    expect(en.main.helpA4).toContain(`"${en.main.transparency}"`);
  });

  it("write the em dash and the ellipsis as single characters", () => {
    for (const text of [...leaves(vi), ...leaves(en)]) {
      expect(text).not.toMatch(/ - |\.\.\./);
    }
  });
});
