import { createContext, useCallback, useContext, useEffect, useMemo, useState } from "react";

import { dictionaries } from "./dictionaries.js";

export const LOCALE_STORAGE_KEY = "kv-agent-locale";
export const LOCALES = ["vi", "en"];
export const DEFAULT_LOCALE = "vi";

function storage() {
  try {
    return window.localStorage ?? null;
  } catch {
    return null; // reading the property itself may throw where storage is forbidden
  }
}

// Only the two bare codes count; anything else (absent, "EN", "en-US", unreadable storage) is
// Vietnamese. The browser's or system's language plays no part.
export function readStoredLocale() {
  let value = null;
  try {
    value = storage()?.getItem(LOCALE_STORAGE_KEY) ?? null;
  } catch {
    value = null;
  }
  return LOCALES.includes(value) ? value : DEFAULT_LOCALE;
}

export function storeLocale(locale) {
  try {
    storage()?.setItem(LOCALE_STORAGE_KEY, locale);
  } catch {
    // The change then lasts until the page is loaded again.
  }
}

const I18nContext = createContext(null);

export function I18nProvider({ children }) {
  const [locale, setLocaleState] = useState(readStoredLocale);

  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  const setLocale = useCallback((next) => {
    if (!LOCALES.includes(next)) return;
    setLocaleState(next);
    document.documentElement.lang = next;
    storeLocale(next);
  }, []);

  const value = useMemo(() => ({ locale, setLocale, t: dictionaries[locale] }), [locale, setLocale]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n() {
  const value = useContext(I18nContext);
  if (value === null) throw new Error("useI18n must be used inside <I18nProvider>");
  return value;
}
