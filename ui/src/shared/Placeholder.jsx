import { useI18n } from "./i18n/I18nProvider.jsx";
import { LanguageSwitcher } from "./i18n/LanguageSwitcher.jsx";

// Stands in for a page that is not built yet.
export function Placeholder() {
  const { t } = useI18n();
  return (
    <main className="flex h-full flex-col items-center justify-center gap-3 p-6">
      <h1 className="text-2xl font-semibold text-primary-500">Korvane</h1>
      <p className="text-sm text-muted">{t.common.loading}</p>
      <LanguageSwitcher />
    </main>
  );
}
