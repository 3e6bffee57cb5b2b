import { resolve } from "node:path";
import { fileURLToPath } from "node:url";

import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

const root = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  plugins: [react()],
  // The native side serves the pages from its own origin; relative asset paths are not needed.
  base: "/",
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page policy admits no inline script: no preload polyfill, one stylesheet.
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    rolldownOptions: {
      input: {
        main: resolve(root, "index.html"),
        consent: resolve(root, "consent.html"),
      },
      output: {
        // The one stylesheet carries the shared chunk's name.
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css")) ? "assets/styles-[hash][extname]" : "assets/[name]-[hash][extname]",
        codeSplitting: {
          groups: [{ name: "styles", test: /node_modules|[\\/]src[\\/]shared[\\/]/ }],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{js,jsx}"],
  },
});
