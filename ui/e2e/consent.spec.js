import { assert, until } from "./expect.js";
import { test } from "./harness.js";
import { org as ORG } from "./main-fixtures.js";

// A 2 x 2 PNG, so the logo loads without any network.
const LOGO =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGNkYPj/n4GBgYGJgYGBAQA5jwIDPnVbrwAAAABJRU5ErkJggg==";

// The fake bridge answers get_org_config with ORG unless a test says otherwise.
const bridgeWith = (extra = {}) => ({ ...extra, answers: { get_org_config: ORG, ...(extra.answers ?? {}) } });

async function openNotice(open, options = {}) {
  const page = await open("/consent.html", { ...options, bridge: bridgeWith(options.bridge) });
  await page.getByRole("heading", { level: 1 }).waitFor();
  return page;
}

const box = (page) => page.getByRole("checkbox");
const button = (page, name) => page.getByRole("button", { name, exact: true });
const callsOf = async (page, cmd) => (await page.calls()).filter((c) => c.cmd === cmd);

test("consent: Vietnamese by default; accept and decline send the language the switcher shows", async ({ open, shot }) => {
  const page = await openNotice(open);
  assert.equal(await page.title(), "Thông báo Quản lý Phần mềm");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "vi");
  await page.getByText("Thông báo về Chương trình Quản lý Tài sản Phần mềm").waitFor();
  await page.getByText("Chương trình tuân thủ phần mềm của").waitFor();
  await page.getByText(ORG.name).waitFor();
  await shot(page, "consent-vi");
  await page.getByText("Tôi đã đọc và đồng ý tham gia chương trình").click();
  await button(page, "Đồng ý và tiếp tục").click();
  await until("the accept call", async () => (await callsOf(page, "accept_consent_and_start_agent")).length === 1);
  assert.deepEqual(await callsOf(page, "accept_consent_and_start_agent"), [
    { cmd: "accept_consent_and_start_agent", args: { locale: "vi" } },
  ]);
  assert.deepEqual(await callsOf(page, "get_org_config"), [{ cmd: "get_org_config", args: {} }]);
  assert.deepEqual(page.problems, []);
});

test("consent: English stored starts in English; after switching to Vietnamese the calls say vi", async ({ open, shot }) => {
  const page = await openNotice(open, { locale: "en", bridge: { failures: { accept_consent_and_start_agent: "write consent.json" } } });
  await page.getByText("About this Software Asset Management program").waitFor();
  assert.equal(await page.title(), "Thông báo Quản lý Phần mềm");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  await shot(page, "consent-en");
  await box(page).check();
  await button(page, "Agree and continue").click();
  await until("the failed accept to end", () => button(page, "Agree and continue").isEnabled());

  // Scroll down, then switch: texts change, the tick and the scroll position stay.
  await page.locator('[data-region="notice"]').evaluate((el) => el.scrollTo(0, 200));
  await page.getByRole("radio", { name: "vi" }).click();
  await page.getByText("Thông báo về Chương trình Quản lý Tài sản Phần mềm").waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), "vi");
  assert.equal(await box(page).isChecked(), true);
  assert.equal(await page.locator('[data-region="notice"]').evaluate((el) => el.scrollTop), 200);
  await button(page, "Đồng ý và tiếp tục").click();
  await button(page, "Liên hệ IT để biết thêm").click();
  await until("the decline call", async () => (await callsOf(page, "decline_consent")).length === 1);
  const sent = (await page.calls()).filter((c) => c.cmd !== "get_org_config");
  assert.deepEqual(sent, [
    { cmd: "accept_consent_and_start_agent", args: { locale: "en" } },
    { cmd: "accept_consent_and_start_agent", args: { locale: "vi" } },
    { cmd: "decline_consent", args: { locale: "vi" } },
  ]);
  assert.equal(await page.evaluate(() => localStorage.getItem("kv-agent-locale")), "vi");
});

test("consent: accept stays disabled until the box is ticked, and again once unticked", async ({ open }) => {
  const page = await openNotice(open);
  const accept = button(page, "Đồng ý và tiếp tục");
  assert.equal(await accept.isDisabled(), true);
  assert.equal(await button(page, "Liên hệ IT để biết thêm").isEnabled(), true);
  await accept.click({ force: true });
  // Clicking the text ticks the box too.
  await page.getByText("Tôi đã đọc và đồng ý tham gia chương trình").click();
  assert.equal(await box(page).isChecked(), true);
  assert.equal(await accept.isEnabled(), true);
  await box(page).click();
  assert.equal(await box(page).isChecked(), false);
  assert.equal(await accept.isDisabled(), true);
  assert.deepEqual(await callsOf(page, "accept_consent_and_start_agent"), []);
  const cursor = await page.locator("label").evaluate((el) => getComputedStyle(el).cursor);
  assert.equal(cursor, "pointer");
});

test("consent: a double click on accept sends one call; a failure leaves the notice usable", async ({ open }) => {
  const page = await openNotice(open, { bridge: { held: ["accept_consent_and_start_agent"] } });
  await box(page).check();
  const accept = button(page, "Đồng ý và tiếp tục");
  await accept.dblclick();
  await until("accept held busy", () => accept.isDisabled());
  assert.equal((await callsOf(page, "accept_consent_and_start_agent")).length, 1);
  // While accept is in progress, decline and the box stay usable; the label does not change.
  assert.equal(await button(page, "Liên hệ IT để biết thêm").isEnabled(), true);
  assert.equal(await box(page).isEnabled(), true);
  await page.evaluate(() => {
    window.__fakeBridge.failures.accept_consent_and_start_agent = "write consent.json";
    window.__fakeBridge.release("accept_consent_and_start_agent");
  });
  await until("accept usable again", () => accept.isEnabled());
  assert.equal(await box(page).isChecked(), true);
  await page.getByRole("heading", { level: 1 }).waitFor();
  assert.equal(await page.getByText("write consent.json").count(), 0);
  await accept.click();
  await until("a second call", async () => (await callsOf(page, "accept_consent_and_start_agent")).length === 2);
});

test("consent: decline shows the declined view; reopening gives the notice unticked, at the top", async ({ open, shot }) => {
  const page = await openNotice(open);
  await box(page).check();
  const notice = page.locator('[data-region="notice"]');
  await notice.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  assert.ok((await notice.evaluate((el) => el.scrollTop)) > 100);
  await shot(page, "consent-bottom-vi");
  await button(page, "Liên hệ IT để biết thêm").click();
  await page.getByText("Agent chưa được kích hoạt").waitFor();
  await page.getByRole("img", { name: "Shield" }).waitFor();
  await page.getByText("Vui lòng liên hệ IT của công ty bạn để được hỗ trợ.", { exact: false }).waitFor();
  await button(page, ORG.itEmail).waitFor();
  await shot(page, "consent-declined-vi");
  await page.getByRole("radio", { name: "en" }).click();
  await page.getByText("Agent is not active").waitFor();
  await shot(page, "consent-declined-en");
  await button(page, "Reopen the notice").click();
  await page.getByText("About this Software Asset Management program").waitFor();
  assert.equal(await box(page).isChecked(), false);
  assert.equal(await button(page, "Agree and continue").isDisabled(), true);
  assert.equal(await notice.evaluate((el) => el.scrollTop), 0);
  assert.deepEqual(await callsOf(page, "decline_consent"), [{ cmd: "decline_consent", args: { locale: "vi" } }]);
  assert.deepEqual(page.problems, []);
});

test("consent: a failed decline keeps the notice; the declined view's first button writes to IT", async ({ open }) => {
  const page = await openNotice(open, { bridge: { failures: { decline_consent: "write consent.json" } } });
  await button(page, "Liên hệ IT để biết thêm").click();
  await until("the decline call", async () => (await callsOf(page, "decline_consent")).length === 1);
  await button(page, "Liên hệ IT để biết thêm").click();
  await until("one call per click", async () => (await callsOf(page, "decline_consent")).length === 2);
  assert.equal(await page.getByText("Agent chưa được kích hoạt").count(), 0);
  await page.getByRole("heading", { level: 1 }).waitFor();

  const page2 = await openNotice(open);
  await page2.evaluate(() => {
    window.__opened = [];
    window.open = (...args) => {
      window.__opened.push(args);
      return null;
    };
  });
  await button(page2, "Liên hệ IT để biết thêm").click();
  await button(page2, ORG.itEmail).click();
  const opened = await page2.evaluate(() => window.__opened);
  assert.equal(opened.length, 1);
  assert.equal(opened[0][0], `mailto:${ORG.itEmail}`);
  assert.equal(opened[0][1], "_blank");
});

test("consent: the mark shows the logo with the name as its text, else the name's first letter", async ({ open, shot }) => {
  const cases = [
    [{ logoUrl: null }, "initial"],
    [{ logoUrl: "" }, "initial"],
    [{ logoUrl: LOGO }, "logo"],
  ];
  for (const [change, kind] of cases) {
    const page = await openNotice(open, { bridge: { answers: { get_org_config: { ...ORG, ...change } } } });
    const header = page.locator("header");
    if (kind === "logo") {
      const img = header.getByRole("img", { name: ORG.name });
      await until("the logo to load", () => img.evaluate((el) => el.complete && el.naturalWidth === 2));
      const size = await img.evaluate((el) => [el.getBoundingClientRect().width, getComputedStyle(el).objectFit]);
      assert.deepEqual(size, [40, "cover"]);
      await shot(page, "consent-logo");
    } else {
      assert.equal(await header.locator("img").count(), 0);
      const mark = header.locator('[data-mark="initial"]');
      assert.equal(await mark.textContent(), "C");
      const look = await mark.evaluate((el) => [getComputedStyle(el).backgroundImage, el.getBoundingClientRect().width]);
      assert.match(look[0], /linear-gradient\(to right bottom, rgb\(10, 77, 140\).*rgb\(6, 47, 84\)/);
      assert.equal(look[1], 40);
    }
  }
});

test("consent: the contacts link out and the version line shows the stored version", async ({ open }) => {
  const page = await openNotice(open, { bridge: { answers: { get_org_config: { ...ORG, consentVersion: "v7 — nội bộ" } } } });
  assert.equal(await page.getByRole("link", { name: ORG.itEmail }).getAttribute("href"), `mailto:${ORG.itEmail}`);
  assert.equal(await page.getByRole("link", { name: ORG.dpoEmail }).getAttribute("href"), `mailto:${ORG.dpoEmail}`);
  const source = page.getByRole("link", { name: /^[^@]+\.[a-z]+\// });
  const [href, target, rel, text] = await source.evaluate((a) => [a.getAttribute("href"), a.target, a.rel, a.textContent]);
  assert.equal(href, `https://${text}`);
  assert.doesNotMatch(text, /^https?:/);
  assert.equal(target, "_blank");
  assert.match(rel, /noreferrer/);
  const version = await page.getByText("Phiên bản chính sách:").evaluate((p) => [p.textContent, getComputedStyle(p.querySelector("span")).fontFamily]);
  assert.equal(version[0], "Phiên bản chính sách: v7 — nội bộ");
  assert.match(version[1], /^ui-monospace/);
});

test("consent: in the 600 x 700 window the buttons stack; from 640 px they share the row", async ({ open, shot }) => {
  const layout = async (page, a, b) => {
    const ra = await button(page, a).boundingBox();
    const rb = await button(page, b).boundingBox();
    return { stacked: rb.y >= ra.y + ra.height, sameWidth: Math.abs(ra.width - rb.width) < 1, a: ra, b: rb };
  };
  const narrow = await openNotice(open);
  let l = await layout(narrow, "Đồng ý và tiếp tục", "Liên hệ IT để biết thêm");
  assert.equal(l.stacked, true);
  assert.equal(l.sameWidth, true);
  assert.equal(l.a.width, 600 - 2 * 24);
  assert.equal(l.a.height, 48);
  await button(narrow, "Liên hệ IT để biết thêm").click();
  await button(narrow, "Mở lại thông báo").waitFor();
  l = await layout(narrow, ORG.itEmail, "Mở lại thông báo");
  assert.equal(l.stacked, true);

  const wide = await openNotice(open, { viewport: { width: 800, height: 700 } });
  l = await layout(wide, "Đồng ý và tiếp tục", "Liên hệ IT để biết thêm");
  assert.equal(l.stacked, false);
  assert.equal(l.a.y, l.b.y);
  assert.equal(l.sameWidth, true);
  await shot(wide, "consent-wide");
  await button(wide, "Liên hệ IT để biết thêm").click();
  await button(wide, "Mở lại thông báo").waitFor();
  l = await layout(wide, ORG.itEmail, "Mở lại thông báo");
  assert.equal(l.a.y, l.b.y);
});

test("consent: while the organisation cannot be read only the loading text shows", async ({ open, shot }) => {
  const page = await open("/consent.html", { bridge: { failures: { get_org_config: "read org_config.json" } } });
  await page.getByText("Loading…", { exact: true }).waitFor();
  await until("the read", async () => (await page.calls()).length === 1);
  assert.equal(await page.getByRole("radiogroup").count(), 0);
  assert.equal(await page.getByRole("button").count(), 0);
  assert.equal(await page.getByText("read org_config.json").count(), 0);
  const held = await open("/consent.html", { bridge: { held: ["get_org_config"], answers: { get_org_config: ORG } } });
  await held.getByText("Loading…", { exact: true }).waitFor();
  await shot(held, "consent-loading");
  await held.evaluate(() => window.__fakeBridge.release("get_org_config"));
  await held.getByRole("heading", { level: 1 }).waitFor();
});

test("consent: outside the desktop shell the page shows the sample organisation", async ({ open }) => {
  const page = await open("/consent.html");
  await page.getByRole("heading", { level: 1 }).waitFor();
  await page.getByText("2026.05.01").waitFor();
  await page.getByText("Tôi đã đọc và đồng ý tham gia chương trình").click();
  await button(page, "Đồng ý và tiếp tục").click();
  await button(page, "Liên hệ IT để biết thêm").click();
  await page.getByText("Agent chưa được kích hoạt").waitFor();
});
