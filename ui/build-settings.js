// Build-time settings the pages carry: from the environment when the native build runs the page
// build, else the defaults of cmake/settings.cmake, so a plain `npm run build` or `vite` agrees.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const settingsFile = fileURLToPath(new URL("../cmake/settings.cmake", import.meta.url));

function cmakeDefault(name) {
  let text = "";
  try {
    text = readFileSync(settingsFile, "utf8");
  } catch {
    return undefined;
  }
  const m = new RegExp(`set\\(${name}\\s+"([^"]*)"`).exec(text);
  return m ? m[1] : undefined;
}

function setting(name) {
  const value = process.env[name] || cmakeDefault(name);
  if (!value) throw new Error(`build setting ${name} is not set`);
  return value;
}

export function buildSettings() {
  const sourceUrl = setting("KORVANE_SOURCE_URL");
  const backend = setting("KORVANE_DEFAULT_BACKEND");
  const devServer = new URL(setting("KORVANE_DEV_SERVER_ORIGIN"));
  return {
    // Where `vite` serves the pages for a development build's windows.
    devServer: { host: devServer.hostname.replace(/^\[|\]$/g, ""), port: Number(devServer.port) },
    // Shown as written without its scheme; the page links to it over https.
    sourceLink: sourceUrl.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "").replace(/\/+$/, ""),
    defaultBackend: backend,
  };
}
