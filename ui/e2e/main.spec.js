import { assert, until } from "./expect.js";
import { test } from "./harness.js";
import { exchange, org, scans, storedBody } from "./main-fixtures.js";

const WINDOW = { width: 480, height: 600 };

const TEXT = {
  vi: {
    tabs: ["Trạng thái", "Phần mềm", "Trợ giúp"],
    ok: ["Máy của bạn đang an toàn", "Mọi phần mềm đều có license hợp lệ."],
    warning: ["Có 1 phần mềm cần chú ý", "IT đã được thông báo. Bạn không cần làm gì thêm — chỉ cần biết thôi."],
    critical: ["Cần xử lý ngay", "Liên hệ IT của bạn để được hỗ trợ trong thời gian sớm nhất."],
    scanNow: "Quét lại",
    licence: { critical: "Cần chú ý", warning: "Không áp dụng", ok: "Đã kích hoạt" },
    empty: "Chưa có dữ liệu — hãy quét lần đầu.",
    faq3: "Tôi có bị theo dõi không?",
    noData: "Chưa có dữ liệu kết nối",
    connected: "Đã kết nối máy chủ",
    time: "14:04 05 thg 3",
  },
  en: {
    tabs: ["Status", "Software", "Help"],
    ok: ["Your device is safe", "All software is properly licensed."],
    warning: ["1 item need attention", "Your IT team has been notified. You don’t need to do anything — just be aware."],
    critical: ["Action required", "Please contact your IT team at your earliest convenience."],
    scanNow: "Scan again",
    licence: { critical: "Needs attention", warning: "Not applicable", ok: "Activated" },
    empty: "No data yet — run the first scan.",
    faq3: "Am I being monitored?",
    noData: "No connection data yet",
    connected: "Connected to server",
    time: "Mar 05, 02:04 PM",
  },
};

// What each case gives the page; the time zone is the computer's, here UTC+7.
const CASES = [
  ["critical", { get_last_scan: scans.critical }, {}],
  ["warning", { get_last_scan: scans.warning }, {}],
  ["ok", { get_last_scan: scans.ok }, {}],
  ["no-scan", { get_last_scan: null }, {}],
  ["failing-scan-read", {}, { get_last_scan: "read agent_state.json: permission denied" }],
];

async function openMain(open, { answers = {}, failures = {}, held, locale = "vi", viewport = WINDOW } = {}) {
  const page = await open("/index.html", {
    bridge: {
      answers: { get_org_config: org, get_backend_url: "https://sam.anhduong.vn", get_last_telemetry_status: exchange, ...answers },
      failures,
      held,
    },
    locale,
    viewport,
    timezoneId: "Asia/Ho_Chi_Minh",
  });
  await page.getByRole("tab").first().waitFor();
  return page;
}

const text = (page, testId) => page.getByTestId(testId).textContent();
const selectedTab = (page) => page.locator('[role="tab"][aria-selected="true"]').textContent();

// No part of the page is wider than the window, and only the tab panel scrolls.
async function fitsTheWindow(page) {
  const m = await page.evaluate(() => ({
    doc: document.documentElement.scrollWidth,
    body: document.body.scrollHeight,
    panel: document.querySelector('[role="tabpanel"]').scrollWidth,
    win: innerWidth,
    winH: innerHeight,
  }));
  assert.ok(m.doc <= m.win && m.panel <= m.win, `wider than the window: ${JSON.stringify(m)}`);
  assert.ok(m.body <= m.winH, `the page itself scrolls: ${JSON.stringify(m)}`);
}

for (const locale of ["vi", "en"]) {
  const T = TEXT[locale];
  for (const [name, answers, failures] of CASES) {
    test(`main page, ${locale}, ${name}: the three tabs`, async ({ open, shot }) => {
      const page = await openMain(open, { answers, failures, locale, viewport: { ...WINDOW } });
      const scan = scans[name] ?? null;
      const level = scan ? name : "ok";

      // Status tab.
      await until("the organisation", async () => (await text(page, "org-name")) === org.name);
      assert.deepEqual(await page.getByRole("tab").allTextContents(), [
        T.tabs[0],
        scan && scan.attentionCount > 0 ? `${T.tabs[1]} ${scan.attentionCount}` : T.tabs[1],
        T.tabs[2],
      ]);
      await until("the heading", async () => (await text(page, "status-heading")) === T[level][0]);
      assert.equal(await text(page, "status-sub"), T[level][1]);
      assert.equal(await page.getByRole("img", { name: level }).count(), 1);
      assert.equal(await text(page, "last-scan-time"), scan ? T.time : "—");
      if (scan) assert.ok((await text(page, "os-license")).endsWith(T.licence[name]));
      else assert.equal(await page.getByTestId("os-license").count(), 0);
      await fitsTheWindow(page);
      await shot(page, `main-${locale}-${name}-status`);

      // Software tab.
      await page.getByRole("tab", { name: new RegExp(`^${T.tabs[1]}`) }).click();
      await until("the IT address", async () => (await text(page, "it-email")) === org.itEmail);
      if (scan) {
        const rows = page.getByRole("listitem");
        await until("the list", async () => (await rows.count()) === scan.software.length);
        assert.equal(await page.getByText(T.empty).count(), 0);
      } else {
        await page.getByText(T.empty).waitFor();
      }
      await fitsTheWindow(page);
      await shot(page, `main-${locale}-${name}-software`);

      // Help tab.
      await page.getByRole("tab", { name: T.tabs[2] }).click();
      await until("the connection state", async () => (await text(page, "connection-text")) === T.connected);
      assert.deepEqual(
        await page.locator('button[aria-expanded="true"]').allTextContents(),
        [T.faq3],
      );
      await page.getByRole("button", { name: org.itEmail }).waitFor();
      await fitsTheWindow(page);
      await shot(page, `main-${locale}-${name}-help`);
      await page.getByRole("tabpanel").evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await shot(page, `main-${locale}-${name}-help-end`);
      assert.deepEqual(page.problems, []);
    });
  }
}

test("main page: the tab panel alone scrolls, under a fixed header and tab list", async ({ open, shot }) => {
  const page = await openMain(open, { answers: { get_last_scan: scans.critical } });
  await page.getByRole("tab", { name: /^Phần mềm/ }).click();
  await page.getByRole("listitem").nth(7).waitFor();
  const boxes = () =>
    page.evaluate(() => ["header", '[role="tablist"]', '[role="tabpanel"]'].map((s) => document.querySelector(s).getBoundingClientRect().toJSON()));
  const before = await boxes();
  const scrolled = await page.getByRole("tabpanel").evaluate((el) => {
    el.scrollTo(0, el.scrollHeight);
    return el.scrollTop;
  });
  assert.ok(scrolled > 0, "the software list overflows the 480 x 600 window");
  assert.deepEqual(await boxes(), before);
  assert.equal(before[2].bottom, 600);
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
  await shot(page, "main-vi-critical-software-end");
});

test("main page: navigate with help opens the help tab, whatever tab is shown", async ({ open }) => {
  const page = await openMain(open, { answers: { get_last_scan: scans.warning, run_scan: scans.ok } });
  await page.getByRole("button", { name: "Quét lại" }).click();
  await page.getByRole("button", { name: /Vừa quét — thử lại sau 60s/ }).waitFor();
  await page.evaluate(() => window.__fakeBridge.emit("navigate", "help"));
  await until("the help tab", async () => (await selectedTab(page)) === "Trợ giúp");
  await page.getByText("Tôi có bị theo dõi không?").waitFor();
  const calls = (await page.calls()).length;
  await page.evaluate(() => window.__fakeBridge.emit("navigate", "help"));
  await page.getByRole("tab", { name: /^Phần mềm/ }).click();
  await page.evaluate(() => window.__fakeBridge.emit("navigate", "help"));
  await until("the help tab again", async () => (await selectedTab(page)) === "Trợ giúp");
  // The status tab's countdown went with its view.
  await page.getByRole("tab", { name: "Trạng thái" }).click();
  await page.getByRole("button", { name: "Quét lại" }).waitFor();
  assert.ok((await page.calls()).length > calls);
});

test("main page: the scan button spins once a second while scanning, then counts down", async ({ open }) => {
  const page = await openMain(open, { answers: { get_last_scan: scans.critical, run_scan: scans.ok }, held: ["run_scan"], locale: "en" });
  await page.getByRole("button", { name: "Scan again" }).click();
  const button = page.getByRole("button", { name: "Scanning…" });
  await button.waitFor();
  assert.equal(await button.isDisabled(), true);
  const spin = await button.locator("svg").evaluate((el) => {
    const s = getComputedStyle(el);
    return [s.animationName, s.animationDuration, s.animationIterationCount, s.animationTimingFunction];
  });
  assert.deepEqual(spin, ["spin", "1s", "infinite", "linear"]);
  await page.evaluate(() => window.__fakeBridge.release("run_scan"));
  await page.getByRole("button", { name: "Just scanned — try again in 60s" }).waitFor();
  await page.getByRole("button", { name: "Just scanned — try again in 59s" }).waitFor({ timeout: 3000 });
  assert.equal(await text(page, "status-heading"), "Your device is safe");
  assert.equal(await page.getByRole("tab", { name: /^Software/ }).textContent(), "Software 3");
});

test("main page: the transparency dialog shows the stored report body over the whole page", async ({ open, shot }) => {
  for (const locale of ["vi", "en"]) {
    const page = await openMain(open, {
      answers: { get_last_scan: scans.warning, get_last_telemetry_payload: storedBody },
      held: ["get_last_telemetry_payload"],
      locale,
    });
    const link = locale === "vi" ? "Xem chính xác dữ liệu được gửi" : "See exactly what was sent";
    const close = locale === "vi" ? "Đóng" : "Close";
    await page.getByRole("button", { name: link }).click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    assert.equal(await text(page, "payload"), locale === "vi" ? "Đang tải…" : "Loading…");
    await page.evaluate(() => window.__fakeBridge.release());
    const expected = JSON.stringify(storedBody, null, 2);
    await until("the body", async () => (await text(page, "payload")) === expected);

    const look = await page.evaluate(() => {
      const panel = document.querySelector('[role="dialog"]');
      const pre = document.querySelector('[data-testid="payload"]');
      const overlay = panel.parentElement;
      const o = getComputedStyle(overlay);
      const p = getComputedStyle(pre);
      return {
        panel: panel.getBoundingClientRect().toJSON(),
        overlay: { bg: o.backgroundColor, blur: o.backdropFilter },
        font: [p.fontSize, p.fontFamily.split(",")[0]],
        onHeader: document.elementFromPoint(20, 20) === overlay,
        onTabs: document.elementFromPoint(6, 80) === overlay,
        behindInert: document.getElementById("root").inert,
      };
    });
    assert.deepEqual(
      [look.panel.x, look.panel.width, look.panel.bottom, look.panel.height],
      [16, 448, 600, 540],
    );
    assert.deepEqual(look.overlay, { bg: "rgba(0, 0, 0, 0.4)", blur: "blur(4px)" });
    assert.deepEqual(look.font, ["11px", "ui-monospace"]);
    assert.ok(look.onHeader && look.onTabs && look.behindInert, JSON.stringify(look));
    await shot(page, `main-${locale}-transparency`);

    // Neither a click beside the panel nor a key closes it.
    await page.mouse.click(20, 20);
    await page.keyboard.press("Escape");
    assert.equal(await dialog.count(), 1);
    await page.getByRole("button", { name: close }).click();
    await until("the dialog to close", async () => (await dialog.count()) === 0);
    assert.equal(await page.evaluate(() => document.getElementById("root").inert), false);
    // The next opening shows the held body until the new answer arrives.
    await page.evaluate(() => window.__fakeBridge.hold("get_last_telemetry_payload"));
    await page.getByRole("button", { name: link }).click();
    assert.equal(await text(page, "payload"), expected);
    assert.deepEqual(page.problems, []);
  }
});

test("main page: the dialog is centred and as high as its content from 640 pixels on", async ({ open }) => {
  const page = await openMain(open, {
    answers: { get_last_telemetry_payload: { agent_version: "0.1.5" } },
    viewport: { width: 800, height: 700 },
  });
  await page.getByRole("button", { name: "Xem chính xác dữ liệu được gửi" }).click();
  await until("the body", async () => (await text(page, "payload")).includes("0.1.5"));
  const box = await page.getByRole("dialog").boundingBox();
  assert.equal(box.width, 448);
  assert.equal(Math.round(box.x + box.width / 2), 400);
  assert.equal(Math.round(box.y + box.height / 2), 350);
  assert.ok(box.height < 300, `as high as its content: ${box.height}`);
});

test("main page: the backend address form shows the command's refusal and then the address in effect", async ({ open, shot }) => {
  const page = await openMain(open, {
    answers: { get_last_scan: scans.ok, set_backend_url: "https://sam2.anhduong.vn" },
    failures: { set_backend_url: "URL phải bắt đầu bằng https://" },
  });
  await page.getByRole("tab", { name: "Trợ giúp" }).click();
  await page.getByRole("button", { name: "Đổi địa chỉ máy chủ" }).click();
  const field = page.getByRole("textbox", { name: "Đổi địa chỉ máy chủ" });
  await field.fill("http://sam2.anhduong.vn");
  await page.getByRole("button", { name: "Lưu" }).click();
  await page.getByRole("alert").waitFor();
  assert.equal(await page.getByRole("alert").textContent(), "URL phải bắt đầu bằng https://");
  assert.equal(await field.inputValue(), "http://sam2.anhduong.vn");
  await page.getByRole("alert").scrollIntoViewIfNeeded();
  await shot(page, "main-vi-backend-refused");
  await page.evaluate(() => delete window.__fakeBridge.failures.set_backend_url);
  await field.fill(" https://sam2.anhduong.vn ");
  await page.getByRole("button", { name: "Lưu" }).click();
  await page.getByText("Đã lưu địa chỉ máy chủ.").waitFor();
  assert.equal(await text(page, "backend-url"), "https://sam2.anhduong.vn");
  const sent = (await page.calls()).filter((c) => c.cmd === "set_backend_url").map((c) => c.args);
  assert.deepEqual(sent, [{ url: "http://sam2.anhduong.vn" }, { url: "https://sam2.anhduong.vn" }]);
});

test("main page: a mute in force shows its end and resume; copying the IT address confirms", async ({ open, shot }) => {
  const page = await openMain(open, {
    answers: { get_last_scan: scans.critical, get_notifications_muted_until: "2026-03-12T07:04:00+00:00" },
  });
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.getByRole("tab", { name: "Trợ giúp" }).click();
  await until("the mute's end", async () => (await page.getByTestId("muted-until").count()) === 1);
  assert.equal(await text(page, "muted-until"), "14:04 12 thg 3");
  await page.getByRole("button", { name: "Bật lại thông báo" }).click();
  await page.getByRole("button", { name: "7 ngày" }).waitFor();
  await page.getByRole("button", { name: "Bật lại thông báo" }).waitFor({ state: "detached" });
  await page.getByRole("button", { name: "7 ngày" }).click();
  await page.getByRole("button", { name: "Bật lại thông báo" }).waitFor();
  await page.getByTestId("mute-card").scrollIntoViewIfNeeded();
  await shot(page, "main-vi-muted");
  const sent = (await page.calls()).filter((c) => /mute/.test(c.cmd)).map((c) => [c.cmd, c.args]);
  assert.deepEqual(sent, [
    ["get_notifications_muted_until", {}],
    ["unmute_notifications", {}],
    ["mute_notifications", { durationHours: 168 }],
  ]);

  await page.getByRole("tab", { name: /^Phần mềm/ }).click();
  await page.getByRole("button", { name: "Sao chép email" }).click();
  await page.getByRole("button", { name: "Đã sao chép" }).waitFor();
  await shot(page, "main-vi-copied");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), org.itEmail);
  await page.getByRole("button", { name: "Sao chép email" }).waitFor({ timeout: 4000 });
});

test("main page outside the desktop shell shows the development samples", async ({ open }) => {
  const page = await open("/index.html", { viewport: WINDOW });
  await until("the sample organisation", async () => (await text(page, "org-name")) === "Công ty Mẫu");
  await until("the sample scan", async () => (await text(page, "status-heading")) === "Có 1 phần mềm cần chú ý");
  assert.equal(await page.getByRole("tab", { name: /^Phần mềm/ }).textContent(), "Phần mềm 1");
  await page.getByRole("tab", { name: /^Phần mềm/ }).click();
  await until("the sample list", async () => (await page.getByRole("listitem").count()) === 5);
  assert.deepEqual(page.problems, []);
});
