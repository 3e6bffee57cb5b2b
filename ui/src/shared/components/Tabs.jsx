import { forwardRef, useId, useImperativeHandle, useLayoutEffect, useRef, useState } from "react";

import { cn } from "../cn.js";

// Only the selected tab's content is mounted: leaving a tab discards its state and timers, and
// each tab opens at its top. Uncontrolled by default (`defaultKey`); a page that must select a
// tab itself passes `selectedKey` and `onSelect` instead. `label` names the tab list. Through its
// ref the page can put the focus on a tab (`focusTab(key)`).
export const Tabs = forwardRef(function Tabs({ tabs, defaultKey, selectedKey, onSelect, label, className }, ref) {
  const [ownKey, setOwnKey] = useState(defaultKey ?? tabs[0]?.key);
  const controlled = selectedKey !== undefined;
  const wanted = controlled ? selectedKey : ownKey;
  const current = tabs.find((tab) => tab.key === wanted) ?? tabs[0];
  const baseId = useId();

  const select = (key) => {
    if (!controlled) setOwnKey(key);
    onSelect?.(key);
  };

  const panel = useRef(null);
  const toTop = () => {
    if (panel.current) panel.current.scrollTop = 0;
  };
  // Before the new tab paints, so it never shows at the offset the last one was left at.
  useLayoutEffect(toTop, [current?.key]);

  // A tab that the keyboard or the page moved the focus to draws its ring itself: an engine's
  // own guess (focus-visible) may take a focus moved by script after a click for a click.
  const [ringed, setRinged] = useState(null);
  const buttons = useRef({});
  const focusTab = (key) => {
    setRinged(key);
    buttons.current[key]?.focus();
  };
  useImperativeHandle(ref, () => ({ focusTab }));

  // Arrow keys, Home and End move along the strip and select the tab they reach; only the
  // selected tab is a Tab stop.
  const onKeyDown = (event) => {
    const at = tabs.findIndex((tab) => tab.key === current?.key);
    const last = tabs.length - 1;
    const next = { ArrowRight: at === last ? 0 : at + 1, ArrowLeft: at <= 0 ? last : at - 1, Home: 0, End: last }[event.key];
    if (next === undefined || tabs.length === 0) return;
    event.preventDefault();
    const key = tabs[next].key;
    focusTab(key);
    select(key);
  };

  return (
    <div className={cn("flex h-full min-h-0 flex-col", className)}>
      <div
        role="tablist"
        aria-label={label}
        className="surface flex shrink-0 gap-1 border-b px-4 pt-3"
        onKeyDown={onKeyDown}
        onPointerDown={() => setRinged(null)}
      >
        {tabs.map((tab) => {
          const selected = tab.key === current?.key;
          const id = `${baseId}-tab-${tab.key}`;
          const counted = typeof tab.badge === "number" && tab.badge > 0;
          return (
            <button
              key={tab.key}
              ref={(el) => {
                buttons.current[tab.key] = el;
              }}
              type="button"
              role="tab"
              id={id}
              tabIndex={selected ? 0 : -1}
              aria-selected={selected ? "true" : "false"}
              // Only the selected tab names the panel: a screen reader takes every tab naming the
              // panel that holds the focus for a selected one.
              aria-controls={selected ? `${baseId}-panel` : undefined}
              // The count is read as a word of its own, not run into the label.
              aria-labelledby={counted ? `${id}-label ${id}-badge` : undefined}
              onClick={() => select(tab.key)}
              onBlur={() => setRinged((k) => (k === tab.key ? null : k))}
              className={cn(
                "relative inline-flex items-center rounded-lg px-3 py-2.5 text-sm font-semibold transition-colors duration-150",
                "focus:outline-none focus-visible:ring-2 focus-visible:ring-primary-500/40",
                ringed === tab.key && "focus:ring-2 focus:ring-primary-500/40",
                selected ? "text-primary-500" : "text-muted hover:text-ui-text",
              )}
            >
              <span id={`${id}-label`}>{tab.label}</span>
              {/* A blank between two flex items takes no room; the tab's text keeps the words apart. */}
              {counted ? " " : null}
              {counted ? (
                <span
                  id={`${id}-badge`}
                  className="ml-1.5 inline-flex h-4 min-w-4 items-center justify-center rounded-full bg-warning px-1 text-[10px] font-bold leading-none text-white"
                >
                  {tab.badge}
                </span>
              ) : null}
              {selected ? <span aria-hidden="true" className="absolute inset-x-2 -bottom-px h-0.5 bg-primary-500" /> : null}
            </button>
          );
        })}
      </div>
      <div
        ref={panel}
        role="tabpanel"
        id={`${baseId}-panel`}
        aria-labelledby={current ? `${baseId}-tab-${current.key}` : undefined}
        className="min-h-0 flex-1 scroll-p-4 overflow-y-auto"
      >
        {current ? <TabContent key={current.key}>{current.content}</TabContent> : null}
      </div>
    </div>
  );
});

function TabContent({ children }) {
  return children;
}
