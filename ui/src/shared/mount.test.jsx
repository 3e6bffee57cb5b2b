import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { useI18n } from "./i18n/I18nProvider.jsx";
import { mountPage } from "./mount.jsx";

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

function Page() {
  const { locale, t } = useI18n();
  return <h1>{`${locale}: ${t.common.loading}`}</h1>;
}

describe("mountPage", () => {
  let root;
  afterEach(() => {
    act(() => root?.unmount());
    document.body.innerHTML = "";
    localStorage.clear();
  });

  it("renders the page's component inside the language provider into #root", () => {
    localStorage.setItem("kv-agent-locale", "en");
    document.body.innerHTML = '<div id="root"></div>';
    act(() => {
      root = mountPage(Page);
    });
    expect(document.querySelector("#root h1")?.textContent).toBe("en: Loading…");
  });
});
