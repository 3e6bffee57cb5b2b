#!/usr/bin/env bash
# Resident and anonymous memory of the windowless agent with valid consent, over N runs (default
# 5) in one fresh Xvfb session, so that the first run is the display's first client. Builds the
# release preset with the test programs:
#   tests/e2e/measure.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
cmake --preset release -DKORVANE_TESTS=ON >/dev/null
cmake --build --preset release -j4 --target korvane-agent korvane-loopback agent_e2e >/dev/null
b=build/release
exec scripts/session --x11 bash -c '
  for i in $(seq "$1"); do
    out=$("$2/tests/e2e/agent_e2e" --measure --agent "$2/bin/korvane-agent" --loopback "$2/tests/telemetry/korvane-loopback" --icons icons --out "$(mktemp -d)" 2>&1) || { echo "run $i failed"; grep FAIL <<<"$out"; }
    echo "run $i: $(grep "^memory" <<<"$out")"
  done' bash "$runs" "$b"
