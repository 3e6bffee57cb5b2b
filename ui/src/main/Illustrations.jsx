import { LEVELS } from "./presentation.js";

// The level of the last scan: a ring, a disc and a white glyph on a 160-unit grid.
export function LevelIllustration({ level }) {
  const { ring, disc, glyph } = LEVELS[level] ?? LEVELS.ok;
  return (
    // Its name is the level word itself, an English word whatever the page's language.
    <svg role="img" aria-label={level} lang="en" width="128" height="128" viewBox="0 0 160 160" className="shrink-0">
      <circle cx="80" cy="80" r="78" fill={ring} />
      <circle cx="80" cy="80" r="50" fill={disc} />
      {glyph === "check" ? (
        <polyline
          points="58,82 74,98 104,66"
          fill="none"
          stroke="#FFFFFF"
          strokeWidth="9"
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      ) : null}
      {glyph === "exclamation" ? (
        <g fill="#FFFFFF">
          <rect x="74" y="58" width="12" height="32" rx="4" />
          <circle cx="80" cy="100" r="6" />
        </g>
      ) : null}
      {glyph === "cross" ? (
        <g stroke="#FFFFFF" strokeWidth="9" strokeLinecap="round">
          <line x1="64" y1="64" x2="96" y2="96" />
          <line x1="96" y1="64" x2="64" y2="96" />
        </g>
      ) : null}
    </svg>
  );
}

// The app mark of the header: a shield with a check on the brand square.
export function AppMark() {
  return (
    <svg aria-hidden="true" width="28" height="28" viewBox="0 0 32 32" className="shrink-0">
      <rect width="32" height="32" rx="8" fill="#0A4D8C" />
      <path
        d="M16 6 L7 10 V16 C7 21.5 10.8 26 16 28 C21.2 26 25 21.5 25 16 V10 Z"
        fill="none"
        stroke="#00C896"
        strokeWidth="2"
        strokeLinejoin="round"
      />
      <polyline
        points="12,16 15,19 21,13"
        fill="none"
        stroke="#00C896"
        strokeWidth="2.5"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}
