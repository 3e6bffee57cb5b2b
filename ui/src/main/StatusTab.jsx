import { Eye, RefreshCw } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";

import {
  Badge,
  Button,
  Card,
  Toggle,
  cn,
  formatDateTime,
  formatText,
  getAnonymizeUsername,
  getDiagnosticsEnabled,
  getLastScan,
  getLastTelemetryPayload,
  runScan,
  setAnonymizeUsername,
  setDiagnosticsEnabled,
  useI18n,
} from "../shared/index.js";
import { useAlive } from "./hooks.js";
import { LevelIllustration } from "./Illustrations.jsx";
import { SCAN_COOLDOWN_S, levelTexts, osLicenseBadge } from "./presentation.js";
import { TransparencyDialog } from "./TransparencyDialog.jsx";

const ignore = () => {};
const present = (v) => typeof v === "string" && v !== "";

// The scan button's countdown: `start()` sets it to 60, then it drops by one a second to 0.
export function useCooldown(seconds = SCAN_COOLDOWN_S) {
  const [left, setLeft] = useState(0);
  const counting = left > 0;
  useEffect(() => {
    if (!counting) return undefined;
    const id = setInterval(() => setLeft((s) => Math.max(0, s - 1)), 1000);
    return () => clearInterval(id);
  }, [counting]);
  return [left, () => setLeft(seconds)];
}

export function StatusTab() {
  const { t, locale } = useI18n();
  const alive = useAlive();
  const [scan, setScan] = useState(null);
  const [scanning, setScanning] = useState(false);
  const [cooldown, startCooldown] = useCooldown();
  const [diagnostics, setDiagnostics] = useState(true);
  const [anonymise, setAnonymise] = useState(true);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [payload, setPayload] = useState(null);
  const busy = useRef(false);

  useEffect(() => {
    getLastScan().then((s) => alive.current && setScan(s ?? null));
    getDiagnosticsEnabled().then((v) => alive.current && setDiagnostics(v !== false));
    getAnonymizeUsername().then((v) => alive.current && setAnonymise(v !== false));
  }, [alive]);

  const idle = !scanning && cooldown === 0;
  const scanNow = () => {
    if (!idle || busy.current) return;
    busy.current = true;
    setScanning(true);
    runScan().then(
      (result) => {
        busy.current = false;
        if (!alive.current) return;
        setScan(result ?? null);
        startCooldown();
        setScanning(false);
      },
      () => {
        busy.current = false;
        if (alive.current) setScanning(false);
      },
    );
  };

  const changeDiagnostics = (next) => {
    setDiagnostics(next);
    setDiagnosticsEnabled(next).catch(ignore);
  };
  const changeAnonymise = (next) => {
    setAnonymise(next);
    setAnonymizeUsername(next).catch(ignore);
  };

  const openDialog = () => {
    setDialogOpen(true);
    getLastTelemetryPayload().then((p) => alive.current && setPayload(p ?? null));
  };

  const { level, heading, sub } = levelTexts(t, scan);
  const license = scan?.osLicense ?? null;
  const licenseBadge = license ? osLicenseBadge(license.status) : null;
  let scanLabel = t.main.scanNow;
  if (scanning) scanLabel = t.main.scanning;
  else if (cooldown > 0) scanLabel = formatText(t.main.scanCooldown, { s: cooldown });

  return (
    <div className="flex flex-col gap-3 p-4">
      <section className="flex flex-col items-center gap-2 pb-2 pt-3 text-center">
        <LevelIllustration level={level} />
        <h1 className="mt-1 text-2xl font-extrabold leading-tight" data-testid="status-heading">
          {heading}
        </h1>
        <p className="max-w-[320px] text-sm text-muted" data-testid="status-sub">
          {sub}
        </p>
      </section>

      <Card className="flex items-center justify-between gap-3 p-4">
        <div className="min-w-0">
          <div className="text-[11px] font-semibold uppercase tracking-wider text-muted">{t.main.lastScan}</div>
          <div className="mt-0.5 text-sm font-semibold" data-testid="last-scan-time">
            {formatDateTime(scan?.scannedAt, locale)}
          </div>
        </div>
        <Button
          variant="secondary"
          size="md"
          disabled={!idle}
          focusableWhenDisabled
          onClick={scanNow}
          leadingIcon={<RefreshCw aria-hidden="true" className={cn("h-4 w-4", scanning && "animate-spin")} />}
        >
          {scanLabel}
        </Button>
      </Card>

      {license ? (
        <Card className="flex items-center justify-between gap-3 p-4" data-testid="os-license">
          <div className="min-w-0">
            <div className="text-[11px] font-semibold uppercase tracking-wider text-muted">{t.main.osLicenseTitle}</div>
            {present(license.edition) ? (
              <div className="mt-0.5 truncate text-sm font-semibold">
                <bdi>{license.edition}</bdi>
              </div>
            ) : null}
            {present(license.detail) ? (
              <div className="mt-0.5 break-words text-xs text-muted">
                <bdi>{license.detail}</bdi>
              </div>
            ) : null}
          </div>
          <Badge tone={licenseBadge.tone} className="shrink-0">
            {t.main[licenseBadge.text]}
          </Badge>
        </Card>
      ) : null}

      <SwitchCard
        title={t.main.diagnostics}
        hint={t.main.diagnosticsHint}
        checked={diagnostics}
        onChange={changeDiagnostics}
      />
      <SwitchCard
        title={t.main.anonymizeUsername}
        hint={t.main.anonymizeUsernameHint}
        checked={anonymise}
        onChange={changeAnonymise}
      />

      <button
        type="button"
        onClick={openDialog}
        className="inline-flex items-center gap-1.5 self-center rounded-lg px-2 py-1 text-sm font-semibold text-primary-500 hover:underline focus:outline-none focus-visible:ring-2 focus-visible:ring-primary-500/40"
      >
        <Eye aria-hidden="true" className="h-4 w-4" />
        {t.main.transparency}
      </button>

      {dialogOpen ? <TransparencyDialog payload={payload} onClose={() => setDialogOpen(false)} /> : null}
    </div>
  );
}

function SwitchCard({ title, hint, checked, onChange }) {
  const hintId = useId();
  return (
    <Card className="flex items-center justify-between gap-4 p-4">
      <div className="min-w-0">
        <div className="text-sm font-semibold">{title}</div>
        <div id={hintId} className="mt-0.5 text-xs text-muted">
          {hint}
        </div>
      </div>
      <Toggle checked={checked} onChange={onChange} label={title} aria-describedby={hintId} />
    </Card>
  );
}
