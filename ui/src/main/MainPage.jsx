import { useEffect, useRef, useState } from "react";

import { LanguageSwitcher, MISSING, Tabs, getLastScan, getOrgConfig, listen, useI18n } from "../shared/index.js";
import { HelpTab } from "./HelpTab.jsx";
import { AppMark } from "./Illustrations.jsx";
import { attentionBadge } from "./presentation.js";
import { SoftwareTab } from "./SoftwareTab.jsx";
import { StatusTab } from "./StatusTab.jsx";

// The frame of the main window: header, the three tabs and the tray's request for the help tab.
// Everything here is read once per page load; the hidden window shown again is as it was left, at
// the same offset and with the same focus.
export function MainPage() {
  const { t } = useI18n();
  const [org, setOrg] = useState(null);
  const [badge, setBadge] = useState(0);
  const [tab, setTab] = useState("status");
  const tabs = useRef(null);
  // The tab shown, for the tray's request, which is heard outside React's renders.
  const shown = useRef(tab);
  const select = (key) => {
    shown.current = key;
    setTab(key);
  };

  // Runs after the status tab's own reads, which React starts first.
  useEffect(() => {
    let live = true;
    getOrgConfig().then(
      (config) => live && setOrg(config ?? null),
      () => {},
    );
    getLastScan().then((scan) => live && setBadge(attentionBadge(scan)));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    let gone = false;
    let unsubscribe = null;
    listen("navigate", (payload) => {
      // Asked for the tab already shown, the page stays as it is: focus and offset included.
      if (payload !== "help" || shown.current === "help") return;
      select("help");
      // The tray was used, not the tab list: the focus and its ring go to the tab now shown.
      tabs.current?.focusTab("help");
    }).then(
      (off) => {
        if (gone) off();
        else unsubscribe = off;
      },
      () => {},
    );
    return () => {
      gone = true;
      unsubscribe?.();
    };
  }, []);

  const orgName = typeof org?.name === "string" ? org.name : MISSING;

  return (
    <div className="flex h-full flex-col">
      <header className="surface flex shrink-0 items-center justify-between gap-3 border-b px-4 py-3">
        <div className="flex min-w-0 items-center gap-2.5">
          <AppMark />
          <div className="min-w-0">
            <div className="text-sm font-bold leading-5">Korvane</div>
            <div className="h-4 truncate text-xs leading-4 text-muted" data-testid="org-name">
              <bdi>{orgName}</bdi>
            </div>
          </div>
        </div>
        <LanguageSwitcher />
      </header>
      <main className="flex min-h-0 flex-1 flex-col">
        <Tabs
          ref={tabs}
          label="Korvane"
          className="min-h-0 flex-1"
          selectedKey={tab}
          onSelect={select}
          tabs={[
            { key: "status", label: t.main.tabs.status, content: <StatusTab /> },
            { key: "software", label: t.main.tabs.software, badge, content: <SoftwareTab /> },
            { key: "help", label: t.main.tabs.help, content: <HelpTab /> },
          ]}
        />
      </main>
    </div>
  );
}
