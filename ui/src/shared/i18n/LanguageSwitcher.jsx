import { useRef } from "react";

import { cn } from "../cn.js";
import { LOCALES, useI18n } from "./I18nProvider.jsx";

// A radio group: arrow keys, Home and End move to a language and choose it; only the current
// language is a Tab stop.
const STEP = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

export function LanguageSwitcher({ className }) {
  const { locale, setLocale, t } = useI18n();
  const radios = useRef({});
  const onKeyDown = (event) => {
    const at = LOCALES.indexOf(locale);
    let next;
    if (event.key in STEP) next = (at + STEP[event.key] + LOCALES.length) % LOCALES.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = LOCALES.length - 1;
    else return;
    event.preventDefault();
    const code = LOCALES[next];
    radios.current[code]?.focus();
    if (code !== locale) setLocale(code);
  };
  return (
    <div className={cn("flex shrink-0 items-center gap-1.5 text-xs", className)}>
      <span className="whitespace-nowrap text-muted">{t.consent.languageLabel}:</span>
      <div
        role="radiogroup"
        aria-label={t.consent.languageLabel}
        onKeyDown={onKeyDown}
        className="surface inline-flex items-center rounded-full border p-0.5"
      >
        {LOCALES.map((code) => {
          const current = code === locale;
          return (
            <button
              key={code}
              ref={(el) => {
                radios.current[code] = el;
              }}
              type="button"
              role="radio"
              aria-checked={current ? "true" : "false"}
              tabIndex={current ? 0 : -1}
              onClick={() => setLocale(code)}
              className={cn(
                "rounded-full px-2 py-0.5 text-xs font-semibold uppercase tracking-wider transition-colors duration-150",
                // A gap of the surface between the filled pill and its ring keeps the focus visible.
                "focus:outline-none focus-visible:ring-2 focus-visible:ring-primary-500/40 focus-visible:ring-offset-2",
                current ? "bg-primary-500 text-white" : "text-muted hover:text-ui-text",
              )}
            >
              {code}
            </button>
          );
        })}
      </div>
    </div>
  );
}
