// Runs every e2e/*.spec.js (or the files named) against the built pages in Chromium.
import { fileURLToPath } from "node:url";
import { resolve } from "node:path";

import { run, specFilesIn } from "./harness.js";

const here = fileURLToPath(new URL(".", import.meta.url));
const files = process.argv.length > 2 ? process.argv.slice(2).map((f) => resolve(f)) : await specFilesIn(here);
const ok = await run(files);
process.exit(ok ? 0 : 1);
