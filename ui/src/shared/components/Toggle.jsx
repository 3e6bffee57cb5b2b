import { cn } from "../cn.js";

// A switch with no state of its own: the holder passes `checked` and gets the inverted value.
export function Toggle({ checked, onChange, label, disabled = false, className, ...rest }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked ? "true" : "false"}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange?.(!checked)}
      {...rest}
      className={cn(
        "relative inline-flex h-6 w-10 shrink-0 items-center rounded-full border-2 border-transparent transition-colors duration-150 ease-in-out",
        "focus:outline-none focus-visible:ring-2 focus-visible:ring-primary-500/40",
        "disabled:cursor-not-allowed disabled:opacity-50",
        checked ? "bg-primary-500" : "bg-ui-muted/30",
        className,
      )}
    >
      <span
        aria-hidden="true"
        className={cn(
          "inline-block h-5 w-5 rounded-full bg-white shadow transition-transform duration-150 ease-in-out",
          checked ? "translate-x-4" : "translate-x-0",
        )}
      />
    </button>
  );
}
