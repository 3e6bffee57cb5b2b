import { resolve } from "node:path";
import { fileURLToPath } from "node:url";

import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

import { buildSettings } from "./build-settings.js";

const root = fileURLToPath(new URL(".", import.meta.url));
const settings = buildSettings();

export default defineConfig({
  plugins: [react()],
  define: {
    __KORVANE_SOURCE_LINK__: JSON.stringify(settings.sourceLink),
    __KORVANE_DEFAULT_BACKEND__: JSON.stringify(settings.defaultBackend),
  },
  // The native side serves the pages from its own origin; relative asset paths are not needed.
  base: "/",
  // The development server of development builds: the window loads the pages from here.
  server: { host: settings.devServer.host, port: settings.devServer.port, strictPort: true },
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
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css")) ? "assets/styles-[hash][extname]" : "assets/[name]-[hash][extname]",
        codeSplitting: {
          // The libraries and src/shared: one module both pages load.
          groups: [{ name: "shared", test: /node_modules|[\\/]src[\\/]shared[\\/]/ }],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{js,jsx}", "test/**/*.test.{js,jsx}"],
    // West of UTC, where a calendar date shown as local midnight would fall on the day before.
    env: { TZ: "America/Los_Angeles" },
  },
});
