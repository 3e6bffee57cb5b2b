import { cn } from "../cn.js";

export const BADGE_TONES = {
  green: "bg-accent/10 text-accent-dark border-accent/20",
  blue: "bg-primary-500/10 text-primary-500 border-primary-500/20",
  amber: "bg-warning/10 text-warning border-warning/30",
  red: "bg-danger/10 text-danger border-danger/30",
  gray: "bg-ui-surface-2 text-muted border-ui-border",
};

// An unknown or missing tone (a status with no tone of its own) is grey.
export function Badge({ tone, className, children, ...rest }) {
  return (
    <span
      className={cn(
        "inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-[11px] font-semibold",
        BADGE_TONES[tone] ?? BADGE_TONES.gray,
        className,
      )}
      {...rest}
    >
      {children}
    </span>
  );
}
