// Everything the two pages share. Pages import from here only ("./shared/index.js").
//
// Page start:     mountPage(PageComponent) renders <PageComponent/> inside <I18nProvider> into #root.
// Language:       useI18n() -> { locale: "vi" | "en", setLocale(code), t } where t is the
//                 dictionary of the current language (t.main.lastScan, t.consent.sees is a list).
//                 <LanguageSwitcher/> is the only caller of setLocale.
// Texts:          formatText(template, values) fills "{name}" placeholders; formatDateTime(iso,
//                 locale) the short date-time, formatDate("YYYY-MM-DD", locale) the date form;
//                 MISSING is "—", orMissing(v) gives v or "—".
// Components:     Button (variant primary|secondary|ghost|accent|danger, size sm|md|lg,
//                 leadingIcon), Card, Badge (tone green|blue|amber|red|gray), Toggle (checked,
//                 onChange(next), label, disabled), Tabs (tabs [{key,label,content,badge}],
//                 defaultKey; or selectedKey + onSelect to select from the page), FaqItem
//                 (question, answer, defaultOpen).
// Classes:        cn(...classes): clsx + tailwind-merge, the later of two conflicting classes wins.
// Native side:    one async wrapper per command (getLastScan(), runScan(), muteNotifications(h), ...)
//                 with the fallbacks of a failed read built in; listen(event, handler(payload))
//                 subscribes to a framework event and resolves to an unsubscribe function.
//                 inDesktopShell tells whether the bridge was found when the page loaded.

export { mountPage } from "./mount.jsx";
export { cn } from "./cn.js";
export {
  I18nProvider,
  useI18n,
  readStoredLocale,
  storeLocale,
  LOCALE_STORAGE_KEY,
  LOCALES,
  DEFAULT_LOCALE,
} from "./i18n/I18nProvider.jsx";
export { LanguageSwitcher } from "./i18n/LanguageSwitcher.jsx";
export { dictionaries, vi, en } from "./i18n/dictionaries.js";
export { formatText, formatDateTime, formatDate, localeTag, orMissing, MISSING } from "./format.js";
export { Button, BUTTON_VARIANTS, BUTTON_SIZES } from "./components/Button.jsx";
export { Card } from "./components/Card.jsx";
export { Badge, BADGE_TONES } from "./components/Badge.jsx";
export { Toggle } from "./components/Toggle.jsx";
export { Tabs } from "./components/Tabs.jsx";
export { FaqItem } from "./components/FaqItem.jsx";
export { Placeholder } from "./Placeholder.jsx";
export * from "./commands.js";
export { SAMPLE_ORG, SAMPLE_SOFTWARE, sampleOrg, sampleScan, samplePayload } from "./samples.js";
