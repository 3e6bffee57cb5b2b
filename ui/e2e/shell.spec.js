import { assert } from "./expect.js";
import { test } from "./harness.js";

// Both documents load under the page policy with their one stylesheet and the shared module.
test("the page shells load under the policy, styled, in Vietnamese", async ({ open, shot }) => {
  for (const [path, title] of [
    ["/index.html", "Korvane"],
    ["/consent.html", "Thông báo Quản lý Phần mềm"],
  ]) {
    const org = { name: "Org", itEmail: "it@x.vn", dpoEmail: "dpo@x.vn", logoUrl: null, consentVersion: "1" };
    const page = await open(path, { bridge: { answers: { get_org_config: org } } });
    await page.getByRole("radiogroup").waitFor();
    assert.equal(await page.title(), title);
    assert.equal(await page.evaluate(() => document.documentElement.lang), "vi");
    const look = await page.evaluate(() => {
      const s = getComputedStyle(document.body);
      return { bg: s.backgroundColor, color: s.color, overflow: s.overflow, scheme: getComputedStyle(document.documentElement).colorScheme };
    });
    assert.deepEqual(look, { bg: "rgb(250, 251, 252)", color: "rgb(15, 23, 42)", overflow: "hidden", scheme: "light dark" });
    const heads = await page.evaluate(() =>
      [...document.head.children].map((el) => `${el.tagName.toLowerCase()} ${el.getAttribute("rel") ?? el.getAttribute("type") ?? ""}`.trim()),
    );
    assert.deepEqual(heads, ["meta", "meta", "title", "script module", "link modulepreload", "link stylesheet"]);
    assert.deepEqual(page.problems, []);
  }
});

test("the language switcher changes the page and the document's language at once", async ({ open }) => {
  const page = await open("/index.html", { bridge: {}, locale: "en" });
  await page.getByText("Language:").waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  await page.getByRole("radio", { name: "vi" }).click();
  await page.getByText("Ngôn ngữ:").waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), "vi");
  assert.equal(await page.evaluate(() => localStorage.getItem("kv-agent-locale")), "vi");
  await page.reload();
  await page.getByText("Ngôn ngữ:").waitFor();
});
