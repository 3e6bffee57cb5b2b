import { useEffect, useId, useRef, useState } from "react";

import {
  Button,
  Card,
  formatDateTime,
  getBackendUrl,
  getLastTelemetryStatus,
  orMissing,
  setBackendUrl,
  useI18n,
} from "../shared/index.js";
import { useAlive, useFlash, useFocusHandOff } from "./hooks.js";
import { CONFIRM_MS, POLL_MS, connectionState, connectionTexts } from "./presentation.js";

// The last exchange with the backend, polled while the help tab is shown, and the one form on
// the page that shows a command's error text: the backend address.
export function ConnectionCard() {
  const { locale } = useI18n();
  const texts = connectionTexts(locale);
  const alive = useAlive();
  const [current, setCurrent] = useState("");
  const [exchange, setExchange] = useState(null);
  const [entered, setEntered] = useState("");
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [saved, showSaved] = useFlash(CONFIRM_MS);
  const hintId = useId();
  const errorId = useId();
  // The form and the change button replace each other: the focus in one goes to the other.
  const handOff = useFocusHandOff();
  const card = useRef(null);
  const field = useRef(null);
  const changeButton = useRef(null);

  useEffect(() => {
    getBackendUrl().then((url) => {
      if (!alive.current) return;
      setCurrent(url ?? "");
      setEntered(url ?? "");
    });
    // Each poll stands alone: it neither waits for nor orders itself after the one before.
    const poll = () => getLastTelemetryStatus().then((s) => alive.current && setExchange(s ?? null));
    poll();
    const id = setInterval(poll, POLL_MS);
    return () => clearInterval(id);
  }, [alive]);

  const save = () => {
    setSaving(true);
    setError("");
    setBackendUrl(entered.trim()).then(
      (url) => {
        if (!alive.current) return;
        setCurrent(url ?? "");
        setEntered(url ?? "");
        handOff(card, changeButton);
        setEditing(false);
        setSaving(false);
        showSaved();
      },
      (err) => {
        if (!alive.current) return;
        setError(String(err));
        setSaving(false);
      },
    );
  };
  const edit = () => {
    handOff(card, field);
    setEditing(true);
  };
  const cancel = () => {
    handOff(card, changeButton);
    setEditing(false);
    setEntered(current);
    setError("");
  };

  const state = connectionState(exchange);

  return (
    <Card ref={card} className="p-4" data-testid="connection-card">
      <h2 className="text-sm font-semibold">{texts.title}</h2>
      <div className="mt-2 flex items-center gap-2">
        <span
          aria-hidden="true"
          data-testid="connection-dot"
          className="inline-block h-2.5 w-2.5 shrink-0 rounded-full"
          style={{ backgroundColor: state.dot }}
        />
        <span className="text-sm" data-testid="connection-text">
          {texts[state.text]}
        </span>
      </div>
      {exchange ? (
        <div className="mt-1 break-words text-xs text-muted [overflow-wrap:anywhere]" data-testid="connection-detail">
          <bdi>{exchange.op}</bdi> · <bdi>{exchange.detail}</bdi> · {formatDateTime(exchange.at, locale)}
        </div>
      ) : null}

      {editing ? (
        <div className="mt-3">
          <input
            ref={field}
            type="text"
            value={entered}
            onChange={(e) => setEntered(e.target.value)}
            placeholder={texts.placeholder}
            spellCheck={false}
            autoCapitalize="off"
            autoCorrect="off"
            // Named by what it changes, described by its hint and by a refusal when there is one.
            aria-label={texts.change}
            aria-describedby={error !== "" ? `${hintId} ${errorId}` : hintId}
            aria-invalid={error !== "" ? "true" : undefined}
            className="surface block w-full rounded-xl border px-3 py-2 text-sm placeholder:text-ui-muted focus:border-primary-500 focus:outline-none focus:ring-2 focus:ring-primary-500/20"
          />
          <p id={hintId} className="mt-1.5 text-xs text-muted">
            {texts.hint}
          </p>
          {error !== "" ? (
            <p id={errorId} className="mt-1.5 text-xs" style={{ color: "rgb(239 68 68)" }} role="alert">
              {error}
            </p>
          ) : null}
          <div className="mt-3 flex gap-2">
            <Button variant="primary" size="sm" disabled={saving} focusableWhenDisabled onClick={save}>
              {saving ? texts.saving : texts.save}
            </Button>
            <Button variant="secondary" size="sm" onClick={cancel}>
              {texts.cancel}
            </Button>
          </div>
        </div>
      ) : (
        <div className="mt-3">
          <div className="break-all text-xs text-muted" data-testid="backend-url">
            <bdi>{orMissing(current)}</bdi>
          </div>
          <Button ref={changeButton} variant="secondary" size="sm" className="mt-2" onClick={edit}>
            {texts.change}
          </Button>
        </div>
      )}
      {saved ? (
        <p className="mt-2 text-xs" style={{ color: "rgb(5 150 105)" }} role="status">
          {texts.saved}
        </p>
      ) : null}
    </Card>
  );
}
