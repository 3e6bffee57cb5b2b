/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./consent.html", "./src/**/*.{js,jsx}", "!./src/**/*.test.{js,jsx}"],
  theme: {
    // One width breakpoint: narrower viewports stack some rows.
    screens: { sm: "640px" },
    extend: {
      colors: {
        primary: { 500: "#0A4D8C", 600: "#083E70", 700: "#062F54", DEFAULT: "#0A4D8C" },
        accent: { DEFAULT: "#00C896", dark: "#00A87D" },
        danger: "#FF3B30",
        warning: "#FF9500",
        // The root's colour variables, usable whole or with an alpha (bg-ui-muted/30).
        ui: {
          bg: "rgb(var(--bg) / <alpha-value>)",
          surface: "rgb(var(--surface) / <alpha-value>)",
          "surface-2": "rgb(var(--surface-2) / <alpha-value>)",
          border: "rgb(var(--border) / <alpha-value>)",
          text: "rgb(var(--text) / <alpha-value>)",
          muted: "rgb(var(--text-muted) / <alpha-value>)",
        },
      },
      // Named after the sizes tailwind-merge knows, so a caller's radius still overrides ours.
      borderRadius: { lg: "0.5rem", xl: "0.875rem", "2xl": "1.125rem" },
      fontFamily: {
        sans: ["-apple-system", "BlinkMacSystemFont", '"Segoe UI Variable"', '"Segoe UI"', "Inter", "system-ui", "sans-serif"],
        mono: ["ui-monospace", "SFMono-Regular", "Menlo", "Monaco", "Consolas", '"Liberation Mono"', '"Courier New"', "monospace"],
      },
      transitionDuration: { DEFAULT: "150ms" },
      transitionTimingFunction: { DEFAULT: "cubic-bezier(0.4, 0, 0.2, 1)" },
    },
  },
  plugins: [],
};
