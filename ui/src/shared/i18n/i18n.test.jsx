import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { I18nProvider, LOCALE_STORAGE_KEY, readStoredLocale, useI18n } from "./I18nProvider.jsx";
import { LanguageSwitcher } from "./LanguageSwitcher.jsx";

function Probe() {
  const { locale, t } = useI18n();
  return (
    <p data-testid="probe">
      {locale}|{t.consent.accept}|{t.consent.sees[0]}
    </p>
  );
}

function renderPage() {
  return render(
    <I18nProvider>
      <LanguageSwitcher />
      <Probe />
    </I18nProvider>,
  );
}

const probe = () => screen.getByTestId("probe").textContent;

beforeEach(() => {
  localStorage.clear();
  document.documentElement.lang = "vi";
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the language chosen when a page starts", () => {
  it.each([
    [null, "vi"],
    ["", "vi"],
    ["vi", "vi"],
    ["en", "en"],
    ["EN", "vi"],
    ["en-US", "vi"],
    ["fr", "vi"],
    [" en", "vi"],
  ])("stored %j gives %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem(LOCALE_STORAGE_KEY, stored);
    expect(readStoredLocale()).toBe(expected);
  });

  it("is Vietnamese when the storage cannot be read, whatever the browser's language", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    vi.spyOn(navigator, "language", "get").mockReturnValue("en-US");
    expect(readStoredLocale()).toBe("vi");
  });

  it("is Vietnamese when reading localStorage itself throws", () => {
    vi.spyOn(window, "localStorage", "get").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(readStoredLocale()).toBe("vi");
  });

  it("starts the page in the stored language and marks the document with it", () => {
    localStorage.setItem(LOCALE_STORAGE_KEY, "en");
    renderPage();
    expect(probe()).toBe("en|Agree and continue|Names of software installed on this device");
    expect(document.documentElement.lang).toBe("en");
    expect(screen.getByRole("radio", { name: "en" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("radio", { name: "vi" }).getAttribute("aria-checked")).toBe("false");
  });
});

describe("LanguageSwitcher", () => {
  it("shows its label and the two codes, vi first", () => {
    renderPage();
    expect(screen.getByText("Ngôn ngữ:")).toBeTruthy();
    const group = screen.getByRole("radiogroup");
    expect([...group.querySelectorAll('[role="radio"]')].map((b) => b.textContent)).toEqual(["vi", "en"]);
  });

  it("switches every text at once, marks the document and stores the bare code", () => {
    renderPage();
    expect(probe()).toBe("vi|Đồng ý và tiếp tục|Tên phần mềm đã cài đặt trên máy này");
    fireEvent.click(screen.getByRole("radio", { name: "en" }));
    expect(probe()).toBe("en|Agree and continue|Names of software installed on this device");
    expect(screen.getByText("Language:")).toBeTruthy();
    expect(document.documentElement.lang).toBe("en");
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe("en");
    fireEvent.click(screen.getByRole("radio", { name: "vi" }));
    expect(probe().startsWith("vi|")).toBe(true);
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe("vi");
  });

  it("still switches when the storage refuses the write; a reload then starts as before", () => {
    localStorage.setItem(LOCALE_STORAGE_KEY, "vi");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const { unmount } = renderPage();
    fireEvent.click(screen.getByRole("radio", { name: "en" }));
    expect(probe().startsWith("en|")).toBe(true);
    unmount();
    renderPage();
    expect(probe().startsWith("vi|")).toBe(true);
  });
});

describe("useI18n", () => {
  it("fails with its own message outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    // React reports the render error to the window as well; keep it out of the test log.
    const quiet = (e) => e.preventDefault();
    window.addEventListener("error", quiet);
    try {
      expect(() => render(<Probe />)).toThrowError(/^useI18n must be used inside <I18nProvider>$/);
    } finally {
      window.removeEventListener("error", quiet);
    }
  });

  it("does not watch the stored value: another window's change waits for the next load", () => {
    renderPage();
    act(() => localStorage.setItem(LOCALE_STORAGE_KEY, "en"));
    expect(probe().startsWith("vi|")).toBe(true);
  });
});
