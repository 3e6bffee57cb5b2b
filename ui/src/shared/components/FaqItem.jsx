import { ChevronDown } from "lucide-react";
import { useState } from "react";

import { cn } from "../cn.js";
import { Card } from "./Card.jsx";

// The card clips its content, so the question's focus ring is drawn inside the button, with the
// card's corners.
export function FaqItem({ question, answer, defaultOpen = false, className }) {
  const [open, setOpen] = useState(defaultOpen);
  return (
    <Card className={cn("overflow-hidden", className)}>
      <button
        type="button"
        aria-expanded={open ? "true" : "false"}
        onClick={() => setOpen((o) => !o)}
        className="flex w-full items-center justify-between gap-3 rounded-2xl px-4 py-3.5 text-left focus:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-primary-500/40"
      >
        <span className="text-sm font-semibold">{question}</span>
        <ChevronDown
          aria-hidden="true"
          className={cn("h-4 w-4 shrink-0 text-muted transition-transform duration-150", open && "rotate-180")}
        />
      </button>
      {open ? (
        <div className="surface border-t px-4 pb-4 pt-3 text-sm leading-relaxed text-muted">{answer}</div>
      ) : null}
    </Card>
  );
}
