import { Check, ExternalLink, Lock, Mail, ShieldCheck, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import {
  BADGE_TONES,
  Button,
  LanguageSwitcher,
  acceptConsentAndStartAgent,
  cn,
  declineConsent,
  useI18n,
} from "../shared/index.js";
import { OrgMark } from "./OrgMark.jsx";

function NoticeSection({ icon: Icon, tone, title, children }) {
  return (
    <section className="mt-5">
      <div className="flex items-center">
        <span className={cn("flex h-7 w-7 shrink-0 items-center justify-center rounded-full border", BADGE_TONES[tone])}>
          <Icon aria-hidden="true" className="h-4 w-4" />
        </span>
        <h2 className="ml-2 text-sm font-bold">{title}</h2>
      </div>
      <div className="surface mt-3 rounded-xl border p-4">{children}</div>
    </section>
  );
}

function BulletList({ items, dot }) {
  return (
    <ul className="space-y-1.5">
      {items.map((item) => (
        <li key={item} className="flex gap-2 text-sm">
          <span aria-hidden="true" className={cn("mt-1.5 h-1.5 w-1.5 shrink-0 rounded-full", dot)} />
          <span>{item}</span>
        </li>
      ))}
    </ul>
  );
}

// The label keeps its width; a long address breaks anywhere rather than run past the box.
function ContactRow({ label, children }) {
  return (
    <div className="flex items-center justify-between gap-3 text-sm">
      <span className="shrink-0 whitespace-nowrap text-muted">{label}</span>
      {children}
    </div>
  );
}

const LINK = "min-w-0 text-right font-semibold text-primary-500 [overflow-wrap:anywhere] hover:underline";

export function NoticeView({ org, onDeclined }) {
  const { locale, t } = useI18n();
  const [agreed, setAgreed] = useState(false);
  const [busy, setBusy] = useState(false);
  // Two clicks in one turn both see the old `busy`; the ref holds the second one back.
  const busyRef = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const accept = () => {
    if (!agreed || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    acceptConsentAndStartAgent(locale)
      // On success the native side closes this window; on failure the notice stays usable.
      .catch(() => {})
      .finally(() => {
        busyRef.current = false;
        if (alive.current) setBusy(false);
      });
  };

  const decline = () => {
    declineConsent(locale).then(
      () => {
        if (alive.current) onDeclined();
      },
      () => {},
    );
  };

  const c = t.consent;
  return (
    <>
      <header className="surface flex shrink-0 items-start justify-between gap-3 border-b px-6 py-4">
        <div className="flex min-w-0 items-start">
          <OrgMark name={org.name} logoUrl={org.logoUrl} />
          <div className="ml-3 min-w-0">
            <p className="text-[11px] font-semibold uppercase tracking-wider text-muted">{c.eyebrow}</p>
            <p className="text-sm font-bold leading-tight">
              <bdi>{org.name}</bdi>
            </p>
          </div>
        </div>
        <LanguageSwitcher />
      </header>

      <main data-region="notice" className="min-h-0 flex-1 scroll-p-6 overflow-y-auto p-6">
        <h1 className="text-lg font-extrabold leading-tight tracking-tight">{c.title}</h1>
        <p className="mt-1 text-sm leading-relaxed text-muted">{c.subtitle}</p>

        <NoticeSection icon={Check} tone="green" title={c.seeTitle}>
          <BulletList items={c.sees} dot="bg-accent" />
        </NoticeSection>
        <NoticeSection icon={X} tone="red" title={c.neverTitle}>
          <BulletList items={c.nevers} dot="bg-danger" />
        </NoticeSection>
        <NoticeSection icon={Lock} tone="blue" title={c.protectionTitle}>
          <BulletList items={c.protections} dot="bg-primary-500" />
        </NoticeSection>
        <NoticeSection icon={ShieldCheck} tone="green" title={c.purposeTitle}>
          <p className="text-sm leading-relaxed">{c.purpose}</p>
        </NoticeSection>
        <NoticeSection icon={Mail} tone="gray" title={c.contactTitle}>
          <div className="space-y-2">
            <ContactRow label={c.contactIt}>
              <a className={LINK} href={`mailto:${org.itEmail}`}>
                <bdi>{org.itEmail}</bdi>
              </a>
            </ContactRow>
            <ContactRow label={c.contactDpo}>
              <a className={LINK} href={`mailto:${org.dpoEmail}`}>
                <bdi>{org.dpoEmail}</bdi>
              </a>
            </ContactRow>
            <ContactRow label={c.contactSource}>
              <a
                className={cn(LINK, "inline-flex items-center gap-1")}
                href={`https://${c.sourceLink}`}
                target="_blank"
                rel="noopener noreferrer"
              >
                {c.sourceLink}
                <ExternalLink aria-hidden="true" className="h-3 w-3" />
              </a>
            </ContactRow>
          </div>
        </NoticeSection>

        <p className="mt-6 text-[11px] text-muted">
          {c.versionLabel}: <span className="font-mono">{org.consentVersion}</span>
        </p>
      </main>

      <footer className="surface shrink-0 border-t px-6 py-4">
        <label className="flex cursor-pointer select-none items-center gap-2 text-sm">
          <input
            type="checkbox"
            className="h-4 w-4 shrink-0 cursor-pointer accent-primary-500"
            checked={agreed}
            onChange={(e) => setAgreed(e.target.checked)}
          />
          <span>{c.checkbox}</span>
        </label>
        <div className="mt-4 grid grid-cols-1 gap-2 sm:grid-cols-2">
          <Button variant="primary" size="lg" className="w-full" disabled={!agreed || busy} onClick={accept}>
            {c.accept}
          </Button>
          <Button variant="secondary" size="lg" className="w-full" onClick={decline}>
            {c.decline}
          </Button>
        </div>
      </footer>
    </>
  );
}
