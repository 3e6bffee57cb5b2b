#!/usr/bin/env bash
# Measures the desktop backend over N runs (default 5): time from exec to the first window's page
# load, and resident memory of the UI process and each WebKit process with no window, with one
# window open and after the windows are closed. Run inside scripts/session --x11, with an
# optimised build of the end-to-end program:
#   cmake -S . -B build/perf -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build/perf --target gtk_e2e
#   scripts/session --x11 tests/gtk/e2e/measure.sh build/perf/tests/gtk/e2e/gtk_e2e
set -euo pipefail
prog=$1
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d /tmp/korvane-measure.XXXXXX)
trap 'rm -rf "$out"' EXIT
for i in $(seq "$runs"); do
  "$here/e2e.sh" "$prog" "$out" --measure >"$out/run-$i.log" 2>&1 || { echo "run $i failed"; grep FAIL "$out/run-$i.log" || true; }
  echo "run $i: $(grep -E '^timing' "$out/run-$i.log")"
  grep -E '^memory' "$out/run-$i.log" | sed 's/^/  /'
done
