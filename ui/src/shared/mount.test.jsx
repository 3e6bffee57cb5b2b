import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { mountPage } from "./mount.jsx";

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

describe("mountPage", () => {
  let root;
  afterEach(() => {
    act(() => root?.unmount());
    document.body.innerHTML = "";
  });

  it("renders the product heading and the page's line into the container", () => {
    const container = document.createElement("div");
    document.body.appendChild(container);
    act(() => {
      root = mountPage("Một dòng giữ chỗ.", container);
    });
    const heading = container.querySelector("h1");
    expect(heading?.textContent).toBe("Korvane");
    expect(container.querySelector("p")?.textContent).toBe("Một dòng giữ chỗ.");
  });
});
