import { forwardRef } from "react";

import { cn } from "../cn.js";

const BASE =
  "inline-flex items-center justify-center gap-2 rounded-xl font-semibold transition-all duration-150 ease-in-out " +
  "focus:outline-none focus-visible:ring-2 focus-visible:ring-primary-500/40 " +
  "disabled:cursor-not-allowed disabled:opacity-60 aria-disabled:cursor-not-allowed aria-disabled:opacity-60";

export const BUTTON_VARIANTS = {
  primary:
    "bg-primary-500 text-white hover:bg-primary-600 active:scale-[0.98] disabled:bg-primary-500/40 disabled:text-white/70 " +
    "aria-disabled:bg-primary-500/40 aria-disabled:text-white/70",
  secondary: "border border-ui-border bg-ui-surface text-ui-text hover:bg-ui-surface-2 active:scale-[0.98]",
  ghost: "bg-transparent text-muted hover:bg-ui-surface-2 hover:text-ui-text",
  accent: "bg-accent text-white hover:bg-accent-dark active:scale-[0.98]",
  danger: "bg-danger text-white hover:brightness-110 active:scale-[0.98]",
};

export const BUTTON_SIZES = {
  sm: "h-8 px-3 text-xs leading-4",
  md: "h-10 px-4 text-sm leading-5",
  lg: "h-12 px-5 text-sm leading-5",
};

// `focusableWhenDisabled`: a button that disables itself when chosen (a scan under way, a save)
// keeps the keyboard focus: it is marked aria-disabled, which drops nobody's focus to the
// document, instead of disabled, and ignores clicks while so marked.
export const Button = forwardRef(function Button(
  { variant = "primary", size = "md", leadingIcon, className, children, type = "button", disabled, focusableWhenDisabled = false, onClick, ...rest },
  ref,
) {
  const marked = Boolean(disabled) && focusableWhenDisabled;
  return (
    <button
      ref={ref}
      type={type}
      className={cn(BASE, BUTTON_VARIANTS[variant] ?? BUTTON_VARIANTS.primary, BUTTON_SIZES[size] ?? BUTTON_SIZES.md, className)}
      disabled={marked ? undefined : disabled}
      aria-disabled={marked ? "true" : undefined}
      onClick={marked ? undefined : onClick}
      {...rest}
    >
      {leadingIcon ? <span className="inline-flex shrink-0">{leadingIcon}</span> : null}
      {children}
    </button>
  );
});
