import { X } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { createPortal } from "react-dom";

import { useI18n } from "../shared/index.js";
import { payloadText } from "./presentation.js";

// Covers the whole page, so it lives beside the page's root; what is behind it is made inert
// (no clicks, no focus). Only its close button closes it.
export function TransparencyDialog({ payload, onClose }) {
  const { t } = useI18n();
  const titleId = useId();
  const [host] = useState(() => document.createElement("div"));

  useEffect(() => {
    document.body.appendChild(host);
    const behind = [...document.body.children].filter((el) => el !== host && !el.hasAttribute("inert"));
    behind.forEach((el) => el.setAttribute("inert", ""));
    return () => {
      behind.forEach((el) => el.removeAttribute("inert"));
      host.remove();
    };
  }, [host]);

  const hasPayload = payload !== null && payload !== undefined;

  return createPortal(
    <div className="fixed inset-0 z-50 flex items-end justify-center bg-black/40 backdrop-blur-sm sm:items-center sm:p-4">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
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
            type="button"
            aria-label={t.common.cancel}
            onClick={onClose}
            className="inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-full text-muted hover:bg-ui-surface-2 hover:text-ui-text focus:outline-none focus-visible:ring-2 focus-visible:ring-primary-500/40"
          >
            <X aria-hidden="true" className="h-4 w-4" />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-4 py-3">
          <div className="mb-1.5 text-[11px] font-semibold uppercase tracking-wider text-muted">{t.transparency.body}</div>
          <pre
            data-testid="payload"
            className="surface-2 m-0 whitespace-pre-wrap break-words rounded-xl border border-ui-border p-3 font-mono text-[11px] leading-relaxed"
          >
            {hasPayload ? payloadText(payload) : t.common.loading}
          </pre>
        </div>
      </div>
    </div>,
    host,
  );
}
