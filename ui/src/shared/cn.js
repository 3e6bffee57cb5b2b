import { clsx } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins class lists, skipping empty entries; of two classes that set the same property the later
// one applies, so a caller's extra classes override a component's own.
export function cn(...inputs) {
  return twMerge(clsx(inputs));
}
