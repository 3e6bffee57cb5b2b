import { useId } from "react";

export function ShieldIllustration({ className }) {
  const gradient = `shield-${useId().replace(/[^A-Za-z0-9_-]/g, "")}`;
  return (
    <svg viewBox="0 0 200 200" role="img" aria-label="Shield" className={className}>
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#0A4D8C" />
          <stop offset="1" stopColor="#062F54" />
        </linearGradient>
      </defs>
      <circle cx="100" cy="100" r="92" fill="#EBF2FA" />
      <path d="M100 30 L160 55 v45 c0 32-22 60-60 70 -38-10-60-38-60-70 V55 z" fill={`url(#${gradient})`} />
      <path
        d="M75 100 l18 18 l34-38"
        fill="none"
        stroke="#00C896"
        strokeWidth="9"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}
