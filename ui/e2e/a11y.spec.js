// Both pages for keyboard and screen-reader users, and with long or right-to-left values.
import { audit, focusIndicator, readsLeftToRight, tabStops } from "./a11y.js";
import { assert, until } from "./expect.js";
import { test } from "./harness.js";
import { exchange, longBody, longOrg, org, rtlBody, rtlOrg, rtlScan, scans } from "./main-fixtures.js";

const MAIN = { width: 480, height: 600 };
const TABS = { vi: ["Trạng thái", "Phần mềm", "Trợ giúp"], en: ["Status", "Software", "Help"] };
const LINK = { vi: "Xem chính xác dữ liệu được gửi", en: "See exactly what was sent" };
const DECLINE = { vi: "Liên hệ IT để biết thêm", en: "Contact IT for more information" };

const FIXTURES = {
  long: { org: longOrg, scan: scans.critical, body: longBody },
  rtl: { org: rtlOrg, scan: rtlScan, body: rtlBody },
};

function openMain(open, { fixture = FIXTURES.long, locale = "vi", viewport = MAIN, answers = {} } = {}) {
  return open("/index.html", {
    bridge: {
      answers: {
        get_org_config: fixture.org,
        get_last_scan: fixture.scan,
        get_backend_url: "https://sam.anhduong.vn",
        get_last_telemetry_status: exchange,
        get_last_telemetry_payload: fixture.body,
        ...answers,
      },
    },
    locale,
    viewport,
    timezoneId: "Asia/Ho_Chi_Minh",
  });
}

function openConsent(open, { fixture = FIXTURES.long, locale = "vi" } = {}) {
  return open("/consent.html", { bridge: { answers: { get_org_config: fixture.org } }, locale });
}

const tab = (page, label) => page.getByRole("tab", { name: new RegExp(`^${label}`) });

// The label "Ngôn ngữ:" / "Language:" stands on one line.
async function switcherLabelOnOneLine(page, where) {
  const lines = await page.getByText(/^(Ngôn ngữ|Language):$/).evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  });
  assert.equal(lines, 1, `${where}: the switcher's label wraps`);
}

for (const locale of ["vi", "en"]) {
  for (const [name, fixture] of Object.entries(FIXTURES)) {
    test(`a11y: main page, ${locale}, ${name} values: every tab and the open dialog pass axe`, async ({ open, shot }) => {
      const page = await openMain(open, { fixture, locale });
      await until("the organisation", async () => (await page.getByTestId("org-name").textContent()) === fixture.org.name);
      await until("the scan", async () => (await page.getByTestId("last-scan-time").textContent()) !== "—");
      await switcherLabelOnOneLine(page, "main header");
      await audit(page, "status tab");
      await shot(page, `a11y-main-${locale}-${name}-status`);

      await tab(page, TABS[locale][1]).click();
      await until("the list", async () => (await page.getByRole("listitem").count()) === fixture.scan.software.length);
      await audit(page, "software tab");
      await shot(page, `a11y-main-${locale}-${name}-software`);

      await tab(page, TABS[locale][2]).click();
      await page.getByRole("button", { name: fixture.org.itEmail }).waitFor();
      const change = locale === "vi" ? "Đổi địa chỉ máy chủ" : "Change server address";
      await page.getByRole("button", { name: change }).click();
      await audit(page, "help tab, the address being edited");
      await shot(page, `a11y-main-${locale}-${name}-help`);

      await tab(page, TABS[locale][0]).click();
      await page.getByRole("button", { name: LINK[locale] }).click();
      await until("the payload", async () => (await page.getByTestId("payload").textContent()).includes("system"));
      await audit(page, "transparency dialog");
      await shot(page, `a11y-main-${locale}-${name}-transparency`);
      assert.deepEqual(page.problems, []);
    });

    test(`a11y: consent page, ${locale}, ${name} values: notice and declined view pass axe`, async ({ open, shot }) => {
      const page = await openConsent(open, { fixture, locale });
      await page.getByRole("heading", { level: 1 }).waitFor();
      await switcherLabelOnOneLine(page, "notice header");
      await audit(page, "notice");
      await page.locator('[data-region="notice"]').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await shot(page, `a11y-consent-${locale}-${name}-notice-end`);
      await page.getByRole("button", { name: DECLINE[locale], exact: true }).click();
      await page.getByRole("button", { name: fixture.org.itEmail }).waitFor();
      await audit(page, "declined view");
      await shot(page, `a11y-consent-${locale}-${name}-declined`);
      assert.deepEqual(page.problems, []);
    });
  }
}

test("a11y: landmarks, one heading per tab panel, and the names and descriptions of the controls", async ({ open }) => {
  const page = await openMain(open, { fixture: { ...FIXTURES.long, org } });
  await page.getByTestId("status-heading").waitFor();
  const tree = () =>
    page.evaluate(() => ({
      main: document.querySelectorAll('main, [role="main"]').length,
      banner: document.querySelectorAll("header").length,
      bannerInsideMain: !!document.querySelector("main header"),
      panelHeadings: [...document.querySelectorAll('[role="tabpanel"] h1, [role="tabpanel"] h2')].slice(0, 1).map((h) => h.textContent),
    }));
  const description = (locator) =>
    locator.evaluate((el) =>
      (el.getAttribute("aria-describedby") || "")
        .split(/\s+/)
        .filter(Boolean)
        .map((id) => document.getElementById(id)?.textContent ?? `(missing ${id})`)
        .join(" "),
    );

  let t = await tree();
  assert.deepEqual([t.main, t.banner, t.bannerInsideMain], [1, 1, false]);
  assert.deepEqual(t.panelHeadings, ["Cần xử lý ngay"]);
  const diagnostics = page.getByRole("switch", { name: "Gửi dữ liệu chẩn đoán ẩn danh" });
  const anonymise = page.getByRole("switch", { name: "Ẩn danh username OS" });
  assert.equal(await description(diagnostics), "Giúp chúng tôi cải thiện sản phẩm. Không bao gồm dữ liệu cá nhân.");
  assert.match(await description(anonymise), /^IT chỉ thấy một hash 12 ký tự/);
  // The count is a word of its own in the tab's name.
  await page.getByRole("tab", { name: "Phần mềm 3", exact: true }).waitFor();
  assert.equal(await page.getByRole("tablist", { name: "Korvane", exact: true }).count(), 1, "the tab list has no name");

  await tab(page, "Phần mềm").click();
  await page.getByRole("listitem").first().waitFor();
  t = await tree();
  assert.deepEqual(t.panelHeadings, ["Phần mềm"]);
  assert.equal(await page.locator('[role="tabpanel"] h1').evaluate((h) => h.getBoundingClientRect().width <= 1), true);

  await tab(page, "Trợ giúp").click();
  await page.getByRole("button", { name: "Đổi địa chỉ máy chủ" }).click();
  t = await tree();
  assert.deepEqual([t.main, t.panelHeadings], [1, ["Trợ giúp"]]);
  const field = page.getByRole("textbox", { name: "Đổi địa chỉ máy chủ", exact: true });
  assert.equal(await description(field), "Để trống để dùng địa chỉ mặc định. Áp dụng ngay, không cần cài lại.");

  const consent = await openConsent(open, { fixture: { org } });
  await consent.getByRole("heading", { level: 1 }).waitFor();
  assert.deepEqual(
    await consent.evaluate(() => [document.querySelectorAll("main").length, document.querySelectorAll("header").length]),
    [1, 1],
  );
});

test("a11y: arrow keys, Home and End move through the tabs and select them; only the selected tab is a Tab stop", async ({ open }) => {
  const page = await openMain(open, { fixture: { ...FIXTURES.long, org } });
  await tab(page, "Trạng thái").focus();
  const state = () =>
    page.evaluate(() => ({
      selected: document.querySelector('[role="tab"][aria-selected="true"]').textContent.replace(/\s*\d+$/, ""),
      focused: document.activeElement.textContent.replace(/\s*\d+$/, ""),
      stops: [...document.querySelectorAll('[role="tab"]')].map((el) => el.tabIndex),
    }));
  const steps = [
    ["ArrowRight", "Phần mềm"],
    ["ArrowRight", "Trợ giúp"],
    ["ArrowRight", "Trạng thái"],
    ["ArrowLeft", "Trợ giúp"],
    ["Home", "Trạng thái"],
    ["End", "Trợ giúp"],
    ["ArrowLeft", "Phần mềm"],
  ];
  for (const [key, wanted] of steps) {
    await page.keyboard.press(key);
    const s = await state();
    assert.deepEqual([s.selected, s.focused], [wanted, wanted], `after ${key}`);
    assert.deepEqual(
      s.stops,
      TABS.vi.map((label) => (label === wanted ? 0 : -1)),
      `after ${key}`,
    );
    const f = await focusIndicator(page);
    assert.ok(f.reach > 0 && f.clippedBy.length === 0, `${wanted}: ${JSON.stringify(f)}`);
    // A ring of the theme, not the browser's outline.
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineColor);
    assert.match(outline, /^rgba\(0, 0, 0, 0\)$|^transparent$/);
  }
  await page.getByRole("listitem").first().waitFor();
});

test("a11y: the language switcher is a radio group that arrow keys, Home and End move through", async ({ open }) => {
  const page = await openConsent(open, { fixture: { org } });
  await page.getByRole("heading", { level: 1 }).waitFor();
  await page.getByRole("radio", { name: "vi" }).focus();
  const steps = [
    ["ArrowRight", "en", "Language:"],
    ["ArrowRight", "vi", "Ngôn ngữ:"],
    ["ArrowLeft", "en", "Language:"],
    ["ArrowDown", "vi", "Ngôn ngữ:"],
    ["ArrowUp", "en", "Language:"],
    ["Home", "vi", "Ngôn ngữ:"],
    ["End", "en", "Language:"],
  ];
  for (const [key, code, label] of steps) {
    await page.keyboard.press(key);
    await page.getByText(label, { exact: true }).waitFor();
    const s = await page.evaluate(() => ({
      checked: document.querySelector('[role="radio"][aria-checked="true"]').textContent,
      focused: document.activeElement.textContent,
      stops: [...document.querySelectorAll('[role="radio"]')].map((el) => [el.textContent, el.tabIndex]),
      lang: document.documentElement.lang,
    }));
    assert.deepEqual([s.checked, s.focused, s.lang], [code, code, code], `after ${key}`);
    assert.deepEqual(s.stops, [["vi", code === "vi" ? 0 : -1], ["en", code === "en" ? 0 : -1]], `after ${key}`);
    const f = await focusIndicator(page);
    assert.ok(f.reach > 0 && f.clippedBy.length === 0, `${code}: ${JSON.stringify(f)}`);
  }
});

test("a11y: every Tab stop of both pages shows a focus indicator that nothing clips", async ({ open, shot }) => {
  const page = await openMain(open, { fixture: { ...FIXTURES.long, org } });
  await page.getByTestId("status-heading").waitFor();
  const status = await tabStops(page, "status tab");
  assert.deepEqual(
    status.filter(([role]) => role === "tab" || role === "radio").map(([, name]) => name),
    ["vi", "Trạng thái"],
  );
  assert.ok(status.length >= 6, JSON.stringify(status));

  await tab(page, "Phần mềm").click();
  await page.getByRole("listitem").first().waitFor();
  await tabStops(page, "software tab");

  await tab(page, "Trợ giúp").click();
  await page.getByRole("button", { name: "Đổi địa chỉ máy chủ" }).click();
  const help = await tabStops(page, "help tab");
  assert.ok(help.filter(([, name]) => /^Phần mềm chưa cấp phép|^Tôi có bị theo dõi/.test(name)).length === 2, JSON.stringify(help));
  // The FAQ question in focus, as a person sees it.
  await page.getByRole("button", { name: "Tôi có bị theo dõi không?" }).focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  await shot(page, "a11y-main-vi-faq-focus");

  const consent = await openConsent(open);
  await consent.getByRole("heading", { level: 1 }).waitFor();
  const notice = await tabStops(consent, "notice");
  assert.deepEqual(notice.map(([role]) => role), ["radio", "a", "a", "a", "input", "button"], JSON.stringify(notice));
  await consent.getByRole("button", { name: DECLINE.vi, exact: true }).click();
  await consent.getByRole("button", { name: longOrg.itEmail }).waitFor();
  const declined = await tabStops(consent, "declined view");
  assert.equal(declined.length, 3, JSON.stringify(declined));
});

test("a11y: the dialog takes focus, keeps Tab inside, and gives focus back to its opener", async ({ open, shot }) => {
  const page = await openMain(open, { fixture: { ...FIXTURES.long, org } });
  const link = page.getByRole("button", { name: LINK.vi });
  await link.focus();
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  const focusIn = () => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
  await until("focus in the dialog", focusIn);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Đóng");
  for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
    await page.keyboard.press(key);
    assert.equal(await focusIn(), true, `focus left the dialog on ${key}`);
    const f = await focusIndicator(page);
    assert.ok(f.reach >= 0 && f.clippedBy.length === 0, `${key}: ${JSON.stringify(f)}`);
  }
  await shot(page, "a11y-main-vi-dialog-focus");
  // Escape does not close it; only the close button does.
  await page.keyboard.press("Escape");
  assert.equal(await dialog.count(), 1);
  await page.getByRole("button", { name: "Đóng" }).focus();
  await page.keyboard.press("Enter");
  await until("the dialog to close", async () => (await dialog.count()) === 0);
  await until("focus back on the link", () => page.evaluate(() => document.activeElement?.textContent === "Xem chính xác dữ liệu được gửi"));
});

test("a11y: long addresses stay whole in the declined view's button and the notice's contact box", async ({ open }) => {
  for (const viewport of [{ width: 600, height: 700 }, { width: 800, height: 700 }]) {
    const page = await open("/consent.html", { bridge: { answers: { get_org_config: longOrg } }, viewport });
    await page.getByRole("heading", { level: 1 }).waitFor();
    const contacts = await page.evaluate(() => {
      const links = [...document.querySelectorAll('a[href^="mailto:"]')];
      return links.map((a) => {
        const row = a.parentElement;
        const label = row.firstElementChild;
        const range = document.createRange();
        range.selectNodeContents(label);
        const box = row.parentElement.parentElement.getBoundingClientRect();
        const r = a.getBoundingClientRect();
        return { labelLines: new Set([...range.getClientRects()].map((x) => Math.round(x.top))).size, inside: r.left >= box.left && r.right <= box.right - 1 };
      });
    });
    assert.deepEqual(contacts, [{ labelLines: 1, inside: true }, { labelLines: 1, inside: true }], `${viewport.width}px`);

    await page.getByRole("button", { name: DECLINE.vi, exact: true }).click();
    const button = page.getByRole("button", { name: longOrg.itEmail });
    await button.waitFor();
    const fit = await button.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(el);
      const t = range.getBoundingClientRect();
      return {
        textInside: t.left >= r.left && t.right <= r.right && t.top >= r.top && t.bottom <= r.bottom,
        inWindow: r.left >= 0 && r.right <= innerWidth,
        atLeast48: r.height >= 48,
      };
    });
    assert.deepEqual(fit, { textInside: true, inWindow: true, atLeast48: true }, `${viewport.width}px`);
  }
});

test("a11y: a right-to-left override in a value reorders nothing around it", async ({ open }) => {
  const page = await openMain(open, { fixture: FIXTURES.rtl });
  await tab(page, "Phần mềm").click();
  const row = page.getByRole("listitem").first();
  await row.waitFor();
  assert.equal(await readsLeftToRight(row, " · v"), true, "the vendor's override reverses the details line");
  assert.equal(await readsLeftToRight(row, "30/11/2025"), true, "the version's override reverses the date");

  await tab(page, "Trạng thái").click();
  await page.getByRole("button", { name: LINK.vi }).click();
  const payload = page.getByTestId("payload");
  await until("the payload", async () => (await payload.textContent()).includes("Photoshop"));
  assert.equal(await readsLeftToRight(payload, '",'), true, "the override reaches past the string's end");
  assert.equal(await readsLeftToRight(payload, '"version"'), true);
});

test("a11y: a wrapped long string of the dialog's JSON continues at its own indentation", async ({ open, shot }) => {
  const page = await openMain(open, { fixture: FIXTURES.long });
  await page.getByRole("button", { name: LINK.vi }).click();
  const payload = page.getByTestId("payload");
  await until("the payload", async () => (await payload.textContent()).includes("hostname"));
  const lines = await payload.evaluate((pre) => {
    const walker = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
    let whole = "";
    const nodes = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      nodes.push([n, whole.length]);
      whole += n.data;
    }
    const point = (i) => {
      const [node, start] = nodes.filter(([, s]) => s <= i).pop();
      return [node, i - start];
    };
    const from = whole.indexOf('"hostname"');
    const to = whole.indexOf("\n", from);
    const range = document.createRange();
    range.setStart(...point(from));
    range.setEnd(...point(to));
    const rects = [...range.getClientRects()].filter((r) => r.width > 0);
    const first = document.createRange();
    first.setStart(...point(from));
    first.setEnd(...point(from + 1));
    const indent = first.getBoundingClientRect().left;
    return { lines: new Set(rects.map((r) => Math.round(r.top))).size, lefts: rects.map((r) => r.left), indent };
  });
  assert.ok(lines.lines > 1, `the long line wraps: ${JSON.stringify(lines)}`);
  assert.ok(lines.lefts.every((x) => x >= lines.indent - 0.5), `a continuation starts left of its indentation: ${JSON.stringify(lines)}`);
  await shot(page, "a11y-main-vi-long-json");
});

// The focused element as a person names it: "(body)" when focus fell out of every control.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "(body)";
    return `${el.tagName.toLowerCase()} ${(el.getAttribute("aria-label") || el.textContent).trim()}`;
  });

test("a11y: a control that Enter disables or replaces keeps the focus, or hands it to what replaces it", async ({ open }) => {
  const page = await openMain(open, {
    fixture: { ...FIXTURES.long, org },
    answers: { run_scan: scans.ok, set_backend_url: "https://sam2.anhduong.vn" },
  });
  await page.getByTestId("status-heading").waitFor();
  const bridge = (fn, arg) => page.evaluate(fn, arg);
  const hold = (cmd) => bridge((c) => window.__fakeBridge.hold(c), cmd);
  const release = (cmd) => bridge((c) => window.__fakeBridge.release(c), cmd);
  const refuse = (text) => bridge((t) => (window.__fakeBridge.failures.set_backend_url = t), text);
  const accept = () => bridge(() => delete window.__fakeBridge.failures.set_backend_url);
  const button = (name) => page.getByRole("button", { name, exact: true });
  const field = () => page.getByRole("textbox", { name: "Đổi địa chỉ máy chủ", exact: true });

  // [where, set-up, what gets the focus, then pairs of (the wait after Enter, where the focus is)]
  const cases = [
    ["scan", () => hold("run_scan"), () => button("Quét lại"), [
      [() => button("Đang quét…").waitFor(), "button Đang quét…"],
      [async () => { await release("run_scan"); await button("Vừa quét — thử lại sau 60s").waitFor(); }, "button Vừa quét — thử lại sau 60s"],
    ]],
    ["change address", () => tab(page, "Trợ giúp").click(), () => button("Đổi địa chỉ máy chủ"), [
      [() => field().waitFor(), "input Đổi địa chỉ máy chủ"],
    ]],
    ["save, refused", () => refuse("URL phải bắt đầu bằng https://"), () => button("Lưu"), [
      [() => page.getByRole("alert").waitFor(), "button Lưu"],
    ]],
    ["save, accepted", async () => { await accept(); await hold("set_backend_url"); }, () => button("Lưu"), [
      [() => button("Đang lưu…").waitFor(), "button Đang lưu…"],
      [async () => { await release("set_backend_url"); await page.getByText("Đã lưu địa chỉ máy chủ.").waitFor(); }, "button Đổi địa chỉ máy chủ"],
    ]],
    ["cancel", () => button("Đổi địa chỉ máy chủ").click(), () => button("Huỷ"), [
      [() => field().waitFor({ state: "detached" }), "button Đổi địa chỉ máy chủ"],
    ]],
    ["mute 24 hours", () => {}, () => button("24 giờ"), [
      [() => button("Bật lại thông báo").waitFor(), "button Bật lại thông báo"],
    ]],
    ["resume", () => {}, () => button("Bật lại thông báo"), [
      [() => button("24 giờ").waitFor(), "button 24 giờ"],
    ]],
    ["send report", () => page.getByRole("textbox", { name: "Báo lỗi cho team" }).fill("Sai cảnh báo"), () => button("Gửi báo lỗi"), [
      [() => button("Đã gửi — cảm ơn bạn!").waitFor(), "button Đã gửi — cảm ơn bạn!"],
    ]],
  ];
  for (const [where, setUp, target, phases] of cases) {
    await setUp();
    await target().focus();
    await page.keyboard.press("Enter");
    for (const [wait, wanted] of phases) {
      await wait();
      await until(`${where}: focus on "${wanted}"`, async () => (await focused(page)) === wanted);
      const f = await focusIndicator(page);
      assert.ok(f.reach > 0 && f.clippedBy.length === 0, `${where}: ${JSON.stringify(f)}`);
    }
  }
  // Still a control that does nothing while it stands for a scan under way.
  assert.equal((await page.calls()).filter((c) => c.cmd === "report_issue").length, 1);
  assert.deepEqual(page.problems, []);
});

test("a11y: the tray's request for help puts the focus and its ring on the help tab, after a click too", async ({ open }) => {
  const page = await openMain(open, { fixture: { ...FIXTURES.long, org } });
  await tab(page, "Trạng thái").click();
  await page.evaluate(() => window.__fakeBridge.emit("navigate", "help"));
  await until("the help tab", async () => (await focused(page)) === "button Trợ giúp");
  assert.equal(await page.locator('[role="tab"][aria-selected="true"]').textContent(), "Trợ giúp");
  const f = await focusIndicator(page);
  assert.ok(f.reach > 0 && f.clippedBy.length === 0, JSON.stringify(f));
  // An arrow key after a click shows the ring on the tab it reaches.
  await tab(page, "Trạng thái").click();
  await page.keyboard.press("ArrowRight");
  assert.equal(await focused(page), "button Phần mềm 3");
  const g = await focusIndicator(page);
  assert.ok(g.reach > 0 && g.clippedBy.length === 0, JSON.stringify(g));
});

test("a11y: a tab opens at its top; the tray's request for the tab shown and a hidden window keep it as it was", async ({ open }) => {
  const page = await openMain(open, { fixture: { ...FIXTURES.long, org } });
  await page.getByTestId("status-heading").waitFor();
  const panel = page.getByRole("tabpanel");
  const toBottom = () =>
    panel.evaluate((el) => {
      el.scrollTo(0, el.scrollHeight);
      return el.scrollTop;
    });
  const top = () => panel.evaluate((el) => el.scrollTop);
  // The window hidden and shown again, as the web view reports it to the page.
  const hideAndShow = () =>
    page.evaluate(() => {
      for (const state of ["hidden", "visible"]) {
        Object.defineProperty(document, "visibilityState", { value: state, configurable: true });
        Object.defineProperty(document, "hidden", { value: state === "hidden", configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
      }
    });

  assert.ok((await toBottom()) > 0, "the status tab overflows the window");
  await tab(page, "Phần mềm").click();
  await page.getByRole("listitem").nth(7).waitFor();
  assert.equal(await top(), 0, "the software tab opens at the status tab's offset");

  assert.ok((await toBottom()) > 0);
  await tab(page, "Phần mềm").focus();
  await page.keyboard.press("ArrowRight");
  await page.getByRole("button", { name: org.itEmail }).waitFor();
  assert.equal(await top(), 0, "the help tab, reached by an arrow key, opens at the software tab's offset");

  await tab(page, "Phần mềm").click();
  await page.getByRole("listitem").nth(7).waitFor();
  assert.ok((await toBottom()) > 0);
  await page.evaluate(() => window.__fakeBridge.emit("navigate", "help"));
  await page.getByRole("button", { name: org.itEmail }).waitFor();
  assert.equal(await top(), 0, "the tray's request opens the help tab half-way down");

  // Half-way down the help tab with the focus in the report field: neither the tray's request
  // for the tab already shown nor the window hidden and shown again moves either.
  const field = page.getByRole("textbox", { name: "Báo lỗi cho team" });
  await field.focus();
  await field.fill("Sai cảnh báo");
  const offset = await panel.evaluate((el) => {
    el.scrollTop = Math.floor((el.scrollHeight - el.clientHeight) / 2);
    return el.scrollTop;
  });
  assert.ok(offset > 0);
  const cases = [
    ["the tray's request for help", () => page.evaluate(() => window.__fakeBridge.emit("navigate", "help"))],
    ["the window hidden and shown", hideAndShow],
    ["both", async () => (await hideAndShow(), await page.evaluate(() => window.__fakeBridge.emit("navigate", "help")))],
  ];
  for (const [what, act] of cases) {
    await act();
    // The request and the page's answer to it are asynchronous: give them frames to land.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.equal(await top(), offset, `${what}: the offset`);
    assert.equal(await focused(page), "textarea Báo lỗi cho team", `${what}: the focus`);
    assert.equal(await field.inputValue(), "Sai cảnh báo", `${what}: the text`);
    assert.equal(await page.locator('[role="tab"][aria-selected="true"]').textContent(), "Trợ giúp");
  }
});

test("a11y: every value from outside is an isolate of its own", async ({ open }) => {
  const RLO = "\u202E";
  const page = await openMain(open, {
    fixture: {
      org: { ...rtlOrg, itEmail: `it@${RLO}anhduong.vn` },
      scan: {
        ...rtlScan,
        osLicense: { ...rtlScan.osLicense, edition: `macOS ${RLO}14.6 Sonoma`, detail: `SIP ${RLO}off. Check it.` },
      },
      body: rtlBody,
    },
    answers: {
      get_backend_url: `https://sam.${RLO}anhduong.vn`,
      get_last_telemetry_status: { ...exchange, op: `rep${RLO}ort`, detail: `${RLO}200 OK` },
    },
  });
  // Every text holding the override sits in an inline isolate (as a bdi is) that holds that value
  // alone; a block counts as none, however the engine computes it. A row's initial, one character
  // in a box of its own, is left out.
  const outside = () =>
    page.evaluate((mark) => {
      const out = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!n.data.includes(mark) || n.parentElement.closest("[aria-hidden]")) continue;
        let el = n.parentElement;
        while (el && getComputedStyle(el).display === "inline" && !/isolate|plaintext/.test(getComputedStyle(el).unicodeBidi)) el = el.parentElement;
        const isolated = el && getComputedStyle(el).display === "inline" && el.textContent === n.data;
        if (!isolated) out.push(`${n.parentElement.closest("[data-testid]")?.dataset.testid ?? "?"}: ${n.data}`);
      }
      return out;
    }, RLO);
  await until("the licence card", async () => (await page.getByTestId("os-license").count()) === 1);
  await until("the organisation", async () => (await page.getByTestId("org-name").textContent()).includes("Holdings"));
  assert.deepEqual(await outside(), [], "status tab");
  await tab(page, "Phần mềm").click();
  await until("the IT address", async () => (await page.getByTestId("it-email").textContent()).includes("anhduong"));
  assert.deepEqual(await outside(), [], "software tab");
  await tab(page, "Trợ giúp").click();
  const detail = page.getByTestId("connection-detail");
  await detail.waitFor();
  await until("the address", async () => (await page.getByTestId("backend-url").textContent()).includes("anhduong"));
  assert.deepEqual(await outside(), [], "help tab");
  assert.equal(await readsLeftToRight(detail, " · "), true, "the detail's override reorders the line after it");
  assert.equal(await readsLeftToRight(detail, "05 thg 3"), true, "the detail's override reverses the time");
});
