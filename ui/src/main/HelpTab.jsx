import { Mail, Send } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import {
  Button,
  Card,
  FaqItem,
  formatDateTime,
  getNotificationsMutedUntil,
  getOrgConfig,
  muteNotifications,
  openContactItMail,
  orMissing,
  reportIssue,
  unmuteNotifications,
  useI18n,
} from "../shared/index.js";
import { ConnectionCard } from "./ConnectionCard.jsx";
import { useAlive, useFlash, useFocusHandOff } from "./hooks.js";
import { CONFIRM_MS, HOUR_MS } from "./presentation.js";

const ignore = () => {};

export function HelpTab() {
  const { t } = useI18n();
  const alive = useAlive();
  const [itEmail, setItEmail] = useState("");
  const [mutedUntil, setMutedUntil] = useState(null);

  // Runs after the connection card's reads, which React starts first.
  useEffect(() => {
    getOrgConfig().then(
      (org) => alive.current && setItEmail(typeof org?.itEmail === "string" ? org.itEmail : ""),
      ignore,
    );
    getNotificationsMutedUntil().then((until) => alive.current && setMutedUntil(until || null));
  }, [alive]);

  return (
    <div className="flex flex-col gap-3 p-4">
      <h1 className="sr-only">{t.main.tabs.help}</h1>
      {[1, 2, 3, 4].map((i) => (
        <FaqItem key={i} question={t.main[`helpQ${i}`]} answer={t.main[`helpA${i}`]} defaultOpen={i === 3} />
      ))}
      <MuteCard mutedUntil={mutedUntil} setMutedUntil={setMutedUntil} alive={alive} />
      <Card className="p-4">
        <h2 className="text-sm font-semibold">{t.main.contactIt}</h2>
        <Button
          variant="secondary"
          size="md"
          className="mt-3 w-full"
          onClick={() => openContactItMail().catch(ignore)}
          leadingIcon={<Mail aria-hidden="true" className="h-4 w-4" />}
        >
          <span className="truncate">
            <bdi>{orMissing(itEmail)}</bdi>
          </span>
        </Button>
      </Card>
      <ConnectionCard />
      <ReportCard />
    </div>
  );
}

// Muted while it holds a time, whether or not that time has passed; the time shown after a mute
// is the page's own estimate, the stored one is read when the tab opens again.
function MuteCard({ mutedUntil, setMutedUntil, alive }) {
  const { t, locale } = useI18n();
  // The mute buttons and the resume button replace each other: the focus goes along.
  const handOff = useFocusHandOff();
  const card = useRef(null);
  const firstMute = useRef(null);
  const resumeButton = useRef(null);
  const mute = (hours) => {
    muteNotifications(hours).then(() => {
      if (!alive.current) return;
      handOff(card, resumeButton);
      setMutedUntil(new Date(Date.now() + hours * HOUR_MS).toISOString());
    }, ignore);
  };
  const resume = () => {
    unmuteNotifications().then(() => {
      if (!alive.current) return;
      handOff(card, firstMute);
      setMutedUntil(null);
    }, ignore);
  };
  return (
    <Card ref={card} className="p-4" data-testid="mute-card">
      <h2 className="text-sm font-semibold">{t.main.muteTitle}</h2>
      {mutedUntil === null ? (
        <div className="mt-3 flex gap-2">
          <Button ref={firstMute} variant="secondary" size="sm" className="flex-1" onClick={() => mute(24)}>
            {t.main.mute24h}
          </Button>
          <Button variant="secondary" size="sm" className="flex-1" onClick={() => mute(7 * 24)}>
            {t.main.mute7d}
          </Button>
        </div>
      ) : (
        <div className="mt-2">
          <div className="text-xs text-muted" data-testid="muted-until">
            {formatDateTime(mutedUntil, locale)}
          </div>
          <Button ref={resumeButton} variant="secondary" size="sm" className="mt-2" onClick={resume}>
            {t.main.muteResume}
          </Button>
        </div>
      )}
    </Card>
  );
}

function ReportCard() {
  const { t } = useI18n();
  const alive = useAlive();
  const [text, setText] = useState("");
  const [sent, showSent] = useFlash(CONFIRM_MS);
  const message = text.trim();

  const send = () => {
    if (message === "") return;
    reportIssue(message).then(() => {
      if (!alive.current) return;
      setText("");
      showSent();
    }, ignore);
  };

  return (
    <Card className="p-4">
      <h2 className="text-sm font-semibold">{t.main.reportTitle}</h2>
      <p className="mt-0.5 text-xs text-muted">{t.main.reportBody}</p>
      <textarea
        rows={3}
        value={text}
        onChange={(e) => setText(e.target.value)}
        placeholder={t.main.reportPlaceholder}
        aria-label={t.main.reportTitle}
        className="surface mt-3 block w-full resize-none rounded-xl border px-3 py-2 text-sm placeholder:text-ui-muted focus:border-primary-500 focus:outline-none focus:ring-2 focus:ring-primary-500/20"
      />
      <Button
        variant="primary"
        size="md"
        className="mt-3 w-full"
        disabled={message === "" || sent}
        focusableWhenDisabled
        onClick={send}
        leadingIcon={<Send aria-hidden="true" className="h-4 w-4" />}
      >
        {sent ? t.main.reportSent : t.main.reportSend}
      </Button>
    </Card>
  );
}
