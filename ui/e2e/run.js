// Runs every e2e/*.spec.js (or the files named) against the built pages in Chromium.
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { run, specFilesIn } from "./harness.js";

const here = fileURLToPath(new URL(".", import.meta.url));
const files = process.argv.length > 2 ? process.argv.slice(2).map((f) => resolve(f)) : await specFilesIn(here);
let ok = false;
try {
  ok = await run(files);
} catch (err) {
  // No build, no browser: the run itself failed, and the summary says so.
  console.log(`   × the page test run could not start\n${String(err?.stack ?? err).replace(/^/gm, "       ")}`);
  console.log("\n      Tests  1 failed (1)");
}
process.exit(ok ? 0 : 1);
