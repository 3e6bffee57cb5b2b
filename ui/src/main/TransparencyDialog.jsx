import { X } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { useI18n } from "../shared/index.js";
import { payloadText } from "./presentation.js";

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), [tabindex]:not([tabindex="-1"])';

// One line of the JSON text: a wrapped line continues at its own indentation, and every string
// (a key or a value from outside) is an isolate, so a direction override inside it cannot
// reorder the rest of the line.
function JsonLine({ line, last }) {
  const indent = line.length - line.trimStart().length;
  const parts = [];
  let at = 0;
  for (const m of line.matchAll(/"((?:[^"\\]|\\.)*)"/g)) {
    parts.push(line.slice(at, m.index), '"', <bdi key={m.index}>{m[1]}</bdi>, '"');
    at = m.index + m[0].length;
  }
  parts.push(line.slice(at));
  return (
    <span className="block" style={{ paddingLeft: `${indent}ch`, textIndent: `-${indent}ch` }}>
      {parts}
      {last ? null : "\n"}
    </span>
  );
}

function JsonText({ text }) {
  const lines = text.split("\n");
  return lines.map((line, i) => <JsonLine key={i} line={line} last={i === lines.length - 1} />);
}

// Covers the whole page, so it lives beside the page's root; what is behind it is made inert
// (no clicks, no focus). Only its close button closes it. Focus moves to the close button on
// opening, stays inside while the dialog is open and goes back to the opener on closing.
export function TransparencyDialog({ payload, onClose }) {
  const { t } = useI18n();
  const titleId = useId();
  const [host] = useState(() => document.createElement("div"));
  const panel = useRef(null);
  const closeButton = useRef(null);

  useEffect(() => {
    const opener = document.activeElement;
    document.body.appendChild(host);
    const behind = [...document.body.children].filter((el) => el !== host && !el.hasAttribute("inert"));
    behind.forEach((el) => el.setAttribute("inert", ""));
    closeButton.current?.focus();
    return () => {
      behind.forEach((el) => el.removeAttribute("inert"));
      host.remove();
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, [host]);

  const keepTabInside = (event) => {
    if (event.key !== "Tab" || !panel.current) return;
    const stops = [...panel.current.querySelectorAll(FOCUSABLE)];
    if (stops.length === 0) return;
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = stops.indexOf(document.activeElement);
    if (event.shiftKey && at <= 0) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (at === -1 || at === stops.length - 1)) {
      event.preventDefault();
      first.focus();
    }
  };

  const hasPayload = payload !== null && payload !== undefined;

  return createPortal(
    <div className="fixed inset-0 z-50 flex items-end justify-center bg-black/40 backdrop-blur-sm sm:items-center sm:p-4">
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onKeyDown={keepTabInside}
        className="surface flex h-[90vh] w-full max-w-[448px] flex-col overflow-hidden rounded-t-2xl border-t shadow-xl sm:h-auto sm:max-h-[80vh] sm:rounded-2xl sm:border"
      >
        <div className="flex shrink-0 items-start justify-between gap-3 border-b border-ui-border px-4 py-3">
          <div className="min-w-0">
            <h2 id={titleId} className="text-base font-bold">
              {t.transparency.title}
            </h2>
            <p className="mt-0.5 text-xs text-muted">{t.transparency.subtitle}</p>
          </div>
          <button
            ref={closeButton}
            type="button"
            aria-label={t.common.cancel}
            onClick={onClose}
            className="inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-full text-muted hover:bg-ui-surface-2 hover:text-ui-text focus:outline-none focus-visible:ring-2 focus-visible:ring-primary-500/40"
          >
            <X aria-hidden="true" className="h-4 w-4" />
          </button>
        </div>
        {/* Scrolls, so it is a Tab stop: the keyboard can scroll it too. */}
        <div
          tabIndex={0}
          role="region"
          aria-label={t.transparency.body}
          className="min-h-0 flex-1 overflow-y-auto px-4 py-3 focus:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-primary-500/40"
        >
          <div className="mb-1.5 text-[11px] font-semibold uppercase tracking-wider text-muted">{t.transparency.body}</div>
          <pre
            data-testid="payload"
            className="surface-2 m-0 whitespace-pre-wrap break-words rounded-xl border border-ui-border p-3 font-mono text-[11px] leading-relaxed"
          >
            {hasPayload ? <JsonText text={payloadText(payload)} /> : t.common.loading}
          </pre>
        </div>
      </div>
    </div>,
    host,
  );
}
