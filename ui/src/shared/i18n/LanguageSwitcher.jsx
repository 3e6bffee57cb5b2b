import { cn } from "../cn.js";
import { LOCALES, useI18n } from "./I18nProvider.jsx";

export function LanguageSwitcher({ className }) {
  const { locale, setLocale, t } = useI18n();
  return (
    <div className={cn("flex items-center gap-1.5 text-xs", className)}>
      <span className="text-muted">{t.consent.languageLabel}:</span>
      <div
        role="radiogroup"
        aria-label={t.consent.languageLabel}
        className="surface inline-flex items-center rounded-full border p-0.5"
      >
        {LOCALES.map((code) => {
          const current = code === locale;
          return (
            <button
              key={code}
              type="button"
              role="radio"
              aria-checked={current ? "true" : "false"}
              onClick={() => setLocale(code)}
              className={cn(
                "rounded-full px-2 py-0.5 text-xs font-semibold uppercase tracking-wider transition-colors duration-150",
                "focus:outline-none focus-visible:ring-2 focus-visible:ring-primary-500/40",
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
