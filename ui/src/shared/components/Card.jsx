import { forwardRef } from "react";

import { cn } from "../cn.js";

export const Card = forwardRef(function Card({ className, children, ...rest }, ref) {
  return (
    <div ref={ref} className={cn("rounded-2xl border border-ui-border bg-ui-surface shadow-sm", className)} {...rest}>
      {children}
    </div>
  );
});
