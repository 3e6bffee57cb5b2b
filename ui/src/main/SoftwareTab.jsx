import { Check, Copy, Mail } from "lucide-react";
import { useEffect, useState } from "react";

import { Badge, Button, Card, formatDate, getLastScan, getOrgConfig, orMissing, useI18n } from "../shared/index.js";
import { useAlive, useFlash } from "./hooks.js";
import { COPIED_MS, softwareBadge } from "./presentation.js";

// Resolves when the text is on the clipboard; rejects where the web view refuses it.
function writeClipboard(text) {
  try {
    return Promise.resolve(navigator.clipboard.writeText(text));
  } catch (err) {
    return Promise.reject(err);
  }
}

export function SoftwareTab() {
  const { t } = useI18n();
  const alive = useAlive();
  const [scan, setScan] = useState(null);
  const [itEmail, setItEmail] = useState("");
  const [copied, showCopied] = useFlash(COPIED_MS);

  useEffect(() => {
    getLastScan().then((s) => alive.current && setScan(s ?? null));
    getOrgConfig().then(
      (org) => alive.current && setItEmail(typeof org?.itEmail === "string" ? org.itEmail : ""),
      () => {},
    );
  }, [alive]);

  const copy = () => {
    if (itEmail === "") return;
    writeClipboard(itEmail).then(
      () => alive.current && showCopied(),
      () => {},
    );
  };

  const entries = Array.isArray(scan?.software) ? scan.software : [];

  return (
    <div className="flex flex-col gap-3 p-4">
      <h1 className="sr-only">{t.main.tabs.software}</h1>
      <Card className="flex items-center gap-3 p-4">
        <span className="inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-primary-500/10 text-primary-500">
          <Mail aria-hidden="true" className="h-4 w-4" />
        </span>
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold">{t.main.softwareNote}</div>
          <div className="truncate text-xs text-muted" data-testid="it-email">
            <bdi>{orMissing(itEmail)}</bdi>
          </div>
        </div>
        <Button
          variant="secondary"
          size="sm"
          className="shrink-0"
          onClick={copy}
          leadingIcon={copied ? <Check aria-hidden="true" className="h-3.5 w-3.5" /> : <Copy aria-hidden="true" className="h-3.5 w-3.5" />}
        >
          {copied ? t.main.copied : t.main.copyEmail}
        </Button>
      </Card>

      {entries.length === 0 ? (
        <p className="py-10 text-center text-sm text-muted">{t.main.softwareEmpty}</p>
      ) : (
        <ul className="flex flex-col gap-2" aria-label={t.main.tabs.software}>
          {entries.map((entry, i) => (
            <SoftwareRow key={i} entry={entry} />
          ))}
        </ul>
      )}
    </div>
  );
}

function SoftwareRow({ entry }) {
  const { t, locale } = useI18n();
  const name = typeof entry?.name === "string" ? entry.name : "";
  const badge = softwareBadge(entry?.status);
  // Each value is an isolate: a direction override inside one cannot reorder the rest of the row.
  const details = (
    <>
      <bdi>{orMissing(entry?.vendor)}</bdi> · v<bdi>{orMissing(entry?.version)}</bdi> · <bdi>{formatDate(entry?.installDate, locale)}</bdi>
    </>
  );
  return (
    <li>
      <Card className="flex items-center gap-3 px-3 py-2.5">
        <span
          aria-hidden="true"
          className="surface-2 inline-flex h-9 w-9 shrink-0 items-center justify-center rounded-lg text-sm font-bold text-muted"
        >
          {Array.from(name)[0] ?? ""}
        </span>
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-semibold">
            <bdi>{name}</bdi>
          </div>
          <div className="truncate text-xs text-muted">{details}</div>
        </div>
        <Badge tone={badge.tone} className="shrink-0">
          {t.main[badge.text]}
        </Badge>
      </Card>
    </li>
  );
}
