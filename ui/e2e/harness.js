// A small runner for the browser tests: builds the pages, serves them on 127.0.0.1 the way the
// native side does (the page policy on every document, unknown paths answered with index.html),
// and drives Debian's Chromium through playwright-core. Each test gets a fresh browser context.
import { createReadStream, existsSync, mkdtempSync, mkdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";
import { build } from "vite";

import { buildSettings } from "../build-settings.js";
import { fakeBridgeScript } from "../test/fake-bridge.js";

const uiDir = fileURLToPath(new URL("..", import.meta.url));
export const screenshotDir = process.env.KORVANE_SCREENSHOTS || join(uiDir, "e2e", "screenshots");

const CHROMIUM = process.env.KORVANE_CHROMIUM || "/usr/bin/chromium";
const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  // Without this Chromium resolves names on its own and sends DNS queries out.
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
];

export function pagePolicy(defaultBackend) {
  return (
    "default-src 'self'; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; script-src 'self'; " +
    `connect-src 'self' ${defaultBackend}; font-src 'self' data:`
  );
}

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

function serve(dist, policy) {
  const server = createServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    if (path.endsWith("/") && path.length > 1) path = path.slice(0, -1);
    const candidates = path === "/" || path === "" ? ["/index.html"] : [path, `${path}.html`, `${path}/index.html`, "/index.html"];
    const found = candidates
      .map((c) => join(dist, normalize(c)))
      .find((file) => file.startsWith(dist) && existsSync(file) && statSync(file).isFile());
    const ext = extname(found);
    const headers = { "Content-Type": MIME[ext] ?? "application/octet-stream", "Cache-Control": "no-store" };
    if (ext === ".html") headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers);
    createReadStream(found).pipe(res);
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

const registered = [];
export function test(name, fn) {
  registered.push({ name, fn });
}

// Opens `path` of the built pages in a new context: `bridge` installs the recording fake bridge
// (its options: answers, failures, held), `locale` is stored under "kv-agent-locale" before the
// first load, `viewport` defaults to the consent window's 600 x 700, `timezoneId` (optional) is
// the computer's time zone.
async function opener(browser, base, track) {
  return async (path, { bridge, locale, viewport = { width: 600, height: 700 }, timezoneId } = {}) => {
    const context = await browser.newContext({ viewport, deviceScaleFactor: 1, ...(timezoneId ? { timezoneId } : {}) });
    track.push(context);
    if (locale !== undefined) {
      await context.addInitScript(
        ([value]) => {
          if (!sessionStorage.getItem("kv-test-seeded")) {
            localStorage.setItem("kv-agent-locale", value);
            sessionStorage.setItem("kv-test-seeded", "1");
          }
        },
        [locale],
      );
    }
    if (bridge) await context.addInitScript({ content: fakeBridgeScript(bridge) });
    const page = await context.newPage();
    const problems = [];
    page.on("console", (m) => {
      if (m.type() === "error" || m.type() === "warning") problems.push(`${m.type()}: ${m.text()}`);
    });
    page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
    page.problems = problems;
    page.calls = () => page.evaluate(() => window.__fakeBridge.calls);
    page.bridge = (fn, arg) => page.evaluate(fn, arg);
    await page.goto(base + path);
    return page;
  };
}

export async function run(specFiles) {
  for (const f of specFiles) await import(f);

  const work = mkdtempSync(join(tmpdir(), "korvane-pages-"));
  const dist = join(work, "dist");
  let server;
  let browser;
  let passed = 0;
  let failed = 0;
  try {
    await build({ root: uiDir, logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });
    server = await serve(dist, pagePolicy(buildSettings().defaultBackend));
    const base = `http://127.0.0.1:${server.address().port}`;
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      // playwright-core gives every launch a fresh profile directory of its own.
      args: CHROMIUM_FLAGS.filter((a) => a !== "--headless"),
      headless: true,
    });
    mkdirSync(screenshotDir, { recursive: true });
    console.log(`\n page tests: Chromium ${browser.version()}, pages at ${base}\n`);
    for (const t of registered) {
      const contexts = [];
      const started = Date.now();
      try {
        const open = await opener(browser, base, contexts);
        const shot = (page, name) => page.screenshot({ path: join(screenshotDir, `${name}.png`) });
        await t.fn({ open, shot, base });
        passed += 1;
        console.log(`   ✓ ${t.name} ${Date.now() - started}ms`);
      } catch (err) {
        failed += 1;
        console.log(`   × ${t.name}\n${String(err?.stack ?? err).replace(/^/gm, "       ")}`);
      } finally {
        await Promise.all(contexts.map((c) => c.close().catch(() => {})));
      }
    }
  } finally {
    await browser?.close();
    server?.close();
    rmSync(work, { recursive: true, force: true });
  }
  const total = passed + failed;
  // The same summary form as vitest's, which scripts/test adds up.
  console.log(`\n      Tests  ${failed ? `${failed} failed | ` : ""}${passed} passed (${total})`);
  return failed === 0 && total > 0;
}

export function specFilesIn(dir) {
  return import("node:fs").then(({ readdirSync }) =>
    readdirSync(dir)
      .filter((f) => f.endsWith(".spec.js"))
      .sort()
      .map((f) => resolve(dir, f)),
  );
}
