import { cn } from "../cn.js";

export function Card({ className, children, ...rest }) {
  return (
    <div className={cn("rounded-2xl border border-ui-border bg-ui-surface shadow-sm", className)} {...rest}>
      {children}
    </div>
  );
}
