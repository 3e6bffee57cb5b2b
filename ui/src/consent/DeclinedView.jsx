import { Button, LanguageSwitcher, useI18n } from "../shared/index.js";
import { ShieldIllustration } from "./ShieldIllustration.jsx";

export function DeclinedView({ org, onReopen }) {
  const { t } = useI18n();
  const writeToIt = () => {
    window.open(`mailto:${org.itEmail}`, "_blank", "noopener,noreferrer");
  };
  return (
    <>
      <header className="flex shrink-0 justify-end px-6 py-4">
        <LanguageSwitcher />
      </header>
      <main className="flex min-h-0 flex-1 flex-col items-center justify-center overflow-y-auto px-8 text-center">
        <ShieldIllustration className="h-32 w-32 shrink-0 opacity-70" />
        <h1 className="mt-6 text-xl font-extrabold tracking-tight">{t.consent.declinedTitle}</h1>
        <p className="mt-3 max-w-md text-sm leading-relaxed text-muted">{t.consent.declinedBody}</p>
        <div className="mt-8 flex w-full max-w-md flex-col gap-2 sm:w-auto sm:max-w-full sm:flex-row">
          {/* Grows with a long address, which breaks anywhere: every character stays visible. */}
          <Button variant="primary" size="lg" className="h-auto min-h-12 min-w-0 py-3.5" onClick={writeToIt}>
            <bdi className="min-w-0 [overflow-wrap:anywhere]">{org.itEmail}</bdi>
          </Button>
          <Button variant="secondary" size="lg" className="shrink-0" onClick={onReopen}>
            {t.consent.declinedAction}
          </Button>
        </div>
      </main>
    </>
  );
}
