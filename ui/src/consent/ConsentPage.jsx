import { useEffect, useState } from "react";

import { getOrgConfig } from "../shared/index.js";
import { DeclinedView } from "./DeclinedView.jsx";
import { NoticeView } from "./NoticeView.jsx";

// Written outside the dictionaries: shown before either language matters.
const LOADING = "Loading…";

export function ConsentPage() {
  const [phase, setPhase] = useState("loading");
  const [org, setOrg] = useState(null);
  // A new key shows the notice afresh: unticked, not busy, scrolled to the top.
  const [noticeKey, setNoticeKey] = useState(0);

  useEffect(() => {
    let alive = true;
    getOrgConfig().then(
      (config) => {
        if (!alive) return;
        setOrg(config);
        setPhase("reading");
      },
      () => {}, // no message and no retry: the page stays on its loading text
    );
    return () => {
      alive = false;
    };
  }, []);

  let content;
  if (phase === "loading" || !org) {
    content = <div className="flex flex-1 items-center justify-center text-sm text-muted">{LOADING}</div>;
  } else if (phase === "declined") {
    content = (
      <DeclinedView
        org={org}
        onReopen={() => {
          setNoticeKey((k) => k + 1);
          setPhase("reading");
        }}
      />
    );
  } else {
    content = <NoticeView key={noticeKey} org={org} onDeclined={() => setPhase("declined")} />;
  }
  return <div className="flex h-full flex-col bg-ui-bg">{content}</div>;
}
