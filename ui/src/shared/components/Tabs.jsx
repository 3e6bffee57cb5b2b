import { useId, useState } from "react";

import { cn } from "../cn.js";

// Only the selected tab's content is mounted: leaving a tab discards its state and timers.
// Uncontrolled by default (`defaultKey`); a page that must select a tab itself passes
// `selectedKey` and `onSelect` instead.
export function Tabs({ tabs, defaultKey, selectedKey, onSelect, className }) {
  const [ownKey, setOwnKey] = useState(defaultKey ?? tabs[0]?.key);
  const controlled = selectedKey !== undefined;
  const wanted = controlled ? selectedKey : ownKey;
  const current = tabs.find((tab) => tab.key === wanted) ?? tabs[0];
  const baseId = useId();

  const select = (key) => {
    if (!controlled) setOwnKey(key);
    onSelect?.(key);
  };

  return (
    <div className={cn("flex h-full min-h-0 flex-col", className)}>
      <div role="tablist" className="surface flex shrink-0 gap-1 border-b px-4 pt-3">
        {tabs.map((tab) => {
          const selected = tab.key === current?.key;
          return (
            <button
              key={tab.key}
              type="button"
              role="tab"
              id={`${baseId}-tab-${tab.key}`}
              aria-selected={selected ? "true" : "false"}
              aria-controls={`${baseId}-panel`}
              onClick={() => select(tab.key)}
              className={cn(
                "relative inline-flex items-center px-3 py-2.5 text-sm font-semibold transition-colors duration-150",
                selected ? "text-primary-500" : "text-muted hover:text-ui-text",
              )}
            >
              {tab.label}
              {typeof tab.badge === "number" && tab.badge > 0 ? (
                <span className="ml-1.5 inline-flex h-4 min-w-4 items-center justify-center rounded-full bg-warning px-1 text-[10px] font-bold leading-none text-white">
                  {tab.badge}
                </span>
              ) : null}
              {selected ? <span aria-hidden="true" className="absolute inset-x-2 -bottom-px h-0.5 bg-primary-500" /> : null}
            </button>
          );
        })}
      </div>
      <div
        role="tabpanel"
        id={`${baseId}-panel`}
        aria-labelledby={current ? `${baseId}-tab-${current.key}` : undefined}
        className="min-h-0 flex-1 overflow-y-auto"
      >
        {current ? <TabContent key={current.key}>{current.content}</TabContent> : null}
      </div>
    </div>
  );
}

function TabContent({ children }) {
  return children;
}
