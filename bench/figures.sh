#!/usr/bin/env bash
# The agent's four figures, each beside its baseline in one run:
#   1. start-up: exec to the consent page painted, median of N, against a bare WebKitGTK window;
#   2. memory with no window (valid consent): RSS and anonymous memory once the display's first GTK
#      client has run (as on a desktop), against a bare GTK tray process (bench/bare_tray.cpp) on
#      the same display; and both as the first client of a fresh Xvfb;
#   3. memory with the main window open: summed PSS of the UI, web and network processes, against
#      the bare window's;
#   4. scan cost per bundle at 1,000 and 10,000 bundles, against a floor of the scan's system calls;
#   5. the main window from the tray: the agent running windowless, "open" chosen over D-Bus, until
#      the main page's text is on screen, median of N, against the bare window's exec to painted
#      (each way it paints) measured in the same session just before each run.
# "Painted" is measured by watching the screen (bench_window_probe) for both programs alike.
#
#   bench/figures.sh [--runs N] [--only scan|startup|memory|idle|tray]
#
# The agent's figures need the korvane-agent executable (release build); without it they are
# reported as not measured. KORVANE_AGENT names another executable.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
runs=5
only=""
bench=build/bench/bench
if [ "${1:-}" = "--in-session" ]; then in_session=1; shift; else in_session=0; fi
while [ "$in_session" = 0 ] && [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--only scan|startup|memory|idle|tray]" >&2; exit 2 ;;
  esac
done
want() { [ -z "$only" ] || [ "$only" = "$1" ]; }

# ---- runs inside one Xvfb session (this script calls itself there) -----------------------------
# Start-up: one run of each first (the first client of a fresh Xvfb pays for the font and GL
# set-up), then N alternating runs. The bare window runs three times each time: with WebKit's
# defaults, painting on the CPU ("bare-cpu"), and on the CPU without compositing, as the agent has
# its web views do ("bare-nocomp").
startup_runs() {
  local out=$1 runs=$2 agent=$3 run
  for run in first $(seq "$runs"); do
    "$bench/bench_window_probe" --screenshot "$out/bare-$run.ppm" -- "$bench/bench_bare_window" \
      >"$out/bare-$run.txt" 2>"$out/bare-$run.log" || true
    WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 "$bench/bench_window_probe" --screenshot "$out/bare-cpu-$run.ppm" -- \
      "$bench/bench_bare_window" >"$out/bare-cpu-$run.txt" 2>"$out/bare-cpu-$run.log" || true
    WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 "$bench/bench_window_probe" \
      --screenshot "$out/bare-nocomp-$run.ppm" -- "$bench/bench_bare_window" >"$out/bare-nocomp-$run.txt" \
      2>"$out/bare-nocomp-$run.log" || true
    if [ -n "$agent" ]; then agent_consent_run "$out/agent-$run" "$agent"; fi
  done
}

# The agent's first start in a fresh home: the consent window opens; nothing reaches a backend
# (the address points at a closed loopback port). The cache directory is the one the bare window
# uses too (XDG_CACHE_HOME, set for the whole run): Mesa keeps its compiled shaders there, and a
# cache that is cold for one program only would measure the shader compiler, not the program.
agent_consent_run() {
  local base=$1 agent=$2 home
  home=$(mktemp -d /tmp/korvane-figures-home.XXXXXX)
  HOME=$home XDG_DATA_HOME=$home/.local/share KORVANE_BACKEND=https://127.0.0.1:9 \
    "$bench/bench_window_probe" --screenshot "$base.ppm" -- "$agent" >"$base.txt" 2>"$base.log" || true
  rm -rf "$home"
}

# The agent's unique name on the session bus and its menu's object path, once it is there.
agent_menu() {
  local pid=$1 name path
  for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'" || true); do
    [ "$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null | grep -o '[0-9]*' | tail -n 1 || true)" = "$pid" ] ||
      continue
    path=$(gdbus introspect --session --dest "$name" --object-path / --recurse 2>/dev/null |
      sed -n 's/^ *node \(.*\/Menu\) {.*/\1/p' | head -n 1 || true)
    [ -n "$path" ] && { echo "$name $path"; return 0; }
  done
  return 1
}

# Waits until the program started by probe $1 has its tray menu on the bus (at most 30 s); sets
# agent_pid and menu ("BUS PATH", empty when it did not come).
wait_for_menu() {
  local probe=$1 i
  agent_pid="" menu=""
  for i in $(seq 300); do
    agent_pid=$(ps -o pid= --ppid "$probe" | head -n 1 | tr -d ' ' || true)
    if [ -n "$agent_pid" ] && menu=$(agent_menu "$agent_pid"); then return 0; fi
    menu=""
    sleep 0.1
  done
}

# Waits as wait_for_menu, then sets open_call: the D-Bus call that chooses the menu's "open" item, as a tray host would (empty when
# the menu or the item was not found).
find_open_item() {
  local id=""
  open_call=""
  wait_for_menu "$1"
  [ -n "$menu" ] || return 0
  id=$(gdbus call --session --dest "${menu% *}" --object-path "${menu#* }" --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []' |
    python3 -c 'import re, sys; m = re.search(r"\((\d+), \{[^}]*.label.: <.Mở Korvane.>", sys.stdin.read()); print(m.group(1) if m else "")' || true)
  if [ -n "$id" ]; then
    open_call="gdbus call --session --dest ${menu% *} --object-path ${menu#* } --method com.canonical.dbusmenu.Event $id clicked '<int32 0>' 0"
  fi
  return 0
}

# Figure 3 inside the session: the consented agent under the probe; once its menu is on the bus,
# "open" is chosen over D-Bus as a tray host would, and the probe measures when the main window
# has settled.
main_window_run() {
  local agent=$1 base=$2 probe
  "$bench/bench_window_probe" --settle-ms 2000 --timeout-ms 60000 --screenshot "$base.ppm" -- "$agent" \
    >"$base.txt" 2>"$base.log" &
  probe=$!
  find_open_item "$probe"
  if [ -n "$open_call" ]; then eval "$open_call" >/dev/null; else echo "menu=not found" >>"$base.txt"; fi
  wait "$probe" || true
}

# Figure 2 inside the session: measured once the agent's menu is on the bus and a first scan has
# had time to end (the report fails at once: the backend address is a closed port).
no_window_run() {
  local agent=$1 probe
  "$bench/bench_window_probe" --no-paint --hold-ms 60000 -- "$agent" &
  probe=$!
  wait_for_menu "$probe"
  sleep 3
  kill -USR1 "$probe"
  wait "$probe" || true
}

# Figure 2 inside one session: each program under the probe with no window, measured once it has
# settled; "webkit_mapped" counts WebKit libraries in its maps. The first program of the list is
# the display's first GTK client.
idle_runs() {
  local out=$1 agent=$2 kind probe pid i
  shift 2
  for kind in "$@"; do
    if [ "$kind" = agent ]; then
      "$bench/bench_window_probe" --no-paint --hold-ms 60000 -- "$agent" >"$out-$kind.txt" &
    else
      "$bench/bench_window_probe" --no-paint --hold-ms 60000 -- "$bench/bench_bare_tray" >"$out-$kind.txt" &
    fi
    probe=$!
    wait_for_menu "$probe"
    pid=$agent_pid
    sleep 3
    echo "webkit_mapped=$(grep -c 'libwebkit2gtk\|libjavascriptcoregtk' "/proc/$pid/maps" || true)" >"$out-$kind.maps"
    echo "https_mapped=$(grep -o 'libcurl[^ ]*\|libssl[^ ]*\|libcrypto[^ ]*\|libgnutls[^ ]*' "/proc/$pid/maps" | sort -u | wc -l)" >>"$out-$kind.maps"
    kill -USR1 "$probe"
    wait "$probe" || true
    cat "$out-$kind.maps" >>"$out-$kind.txt"
    out=${out%-first}
  done
}

# Figure 5 inside one session, N times: a fresh windowless agent under the probe, which waits for
# SIGUSR1; once the agent's menu is on the bus and it has settled, the bare window's exec to
# painted is measured beside it (with WebKit's defaults and on the CPU), then the probe chooses
# "open" over D-Bus (its trigger) and times the main page's text from that moment.
tray_open_runs() {
  local out=$1 runs=$2 agent=$3 run probe pid menu id i
  for run in $(seq "$runs"); do
    "$bench/bench_window_probe" --screenshot "$out/bare-$run.ppm" -- "$bench/bench_bare_window" \
      >"$out/bare-$run.txt" 2>/dev/null || true
    WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 "$bench/bench_window_probe" -- "$bench/bench_bare_window" \
      >"$out/bare-cpu-$run.txt" 2>/dev/null || true
    WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 "$bench/bench_window_probe" -- \
      "$bench/bench_bare_window" >"$out/bare-nocomp-$run.txt" 2>/dev/null || true
    : >"$out/trigger-$run.sh"
    "$bench/bench_window_probe" --trigger ". $out/trigger-$run.sh" --hold-ms 60000 --timeout-ms 30000 \
      --screenshot "$out/agent-$run.ppm" -- "$agent" >"$out/agent-$run.txt" 2>"$out/agent-$run.log" &
    probe=$!
    find_open_item "$probe"
    pid=$agent_pid
    if [ -n "$open_call" ]; then
      echo "$open_call >/dev/null" >"$out/trigger-$run.sh"
    else
      echo "menu=not found" >>"$out/agent-$run.txt"
    fi
    # The first scan and its failed report are over; the agent is idle, as when someone opens it.
    sleep 3
    echo "webkit_mapped_before=$(grep -c 'libwebkit2gtk' "/proc/$pid/maps" || true)" >"$out/agent-$run.maps"
    kill -USR1 "$probe"
    wait "$probe" || true
    cat "$out/agent-$run.maps" >>"$out/agent-$run.txt"
  done
}

if [ "$in_session" = 1 ]; then
  case $1 in
    tray) tray_open_runs "$2" "$3" "$4" ;;
    startup) startup_runs "$2" "$3" "${4:-}" ;;
    no-window) no_window_run "$2" ;;
    idle) base=$2 agent=$3; shift 3; idle_runs "$base" "$agent" "$@" ;;
    main-window) main_window_run "$2" "$3" ;;
  esac
  exit 0
fi

jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" --target bench_inventory bench_bare_window bench_bare_tray bench_window_probe >/dev/null
agent=${KORVANE_AGENT:-build/release/bin/korvane-agent}
if [ -z "${KORVANE_AGENT:-}" ] && cmake --preset release >/dev/null 2>&1 &&
  cmake --build --preset release -j "$jobs" --target korvane-agent >/dev/null 2>&1; then :; fi
[ -x "$agent" ] || agent=""
# Kept: the probe's output of every run and its screenshot of each painted window.
out=build/figures/$(date -u +%Y%m%dT%H%M%SZ)
mkdir -p "$out"
# One cache directory for every program of the run (see agent_consent_run).
XDG_CACHE_HOME=$(mktemp -d /tmp/korvane-figures-cache.XXXXXX)
export XDG_CACHE_HOME
trap 'rm -rf "$XDG_CACHE_HOME"' EXIT

echo "korvane figures  $(date -u +%FT%TZ)  commit $(git rev-parse --short HEAD)  nproc $(nproc)  $(uname -r)"
echo "agent: ${agent:-not built}; output and screenshots in $out"

median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "n/a"; else if (NR % 2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }
field() { sed -n "s/^$1=//p" "$2" | head -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (a == "" || b == "" || a == "n/a" || b == "n/a" || b == 0) print "n/a"; else printf "%.2f", a / b}'; }

# ---- 4. scan cost per bundle -------------------------------------------------------------------
if want scan; then
  echo
  echo "== scan cost per bundle (Google Benchmark, real time; goal: scan <= 2 x floor)"
  "$bench/bench_inventory" --benchmark_filter='BM_(Floor|ScanInProcess)' --benchmark_min_time=1 \
    --benchmark_out="$out/scan.json" --benchmark_out_format=json >/dev/null
  python3 - "$out/scan.json" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"}
print(f'{"tree":<8} {"bundles":>7} {"floor us/bundle":>16} {"scan us/bundle":>15} {"ratio":>6}')
for fmt in ("Xml", "Binary"):
    for n in (1000, 10000):
        f, s = runs.get(f"BM_Floor{fmt}/{n}/real_time"), runs.get(f"BM_ScanInProcess{fmt}/{n}/real_time")
        if not f or not s:
            continue
        fu, su = f["per_bundle"] * 1e6, s["per_bundle"] * 1e6
        print(f'{fmt.lower():<8} {n:>7} {fu:>16.2f} {su:>15.2f} {su / fu:>6.2f}')
PY
fi

# ---- the agent's runs ---------------------------------------------------------------------------
# A home in which the agent has valid consent: it opens no window at start.
agent_consented_home() {
  local home data
  home=$(mktemp -d /tmp/korvane-figures-home.XXXXXX)
  data=$home/.local/share/vn.korvane.agent
  mkdir -p "$data"
  printf '%s' '{"name":"Figures","itEmail":"it@figures.example","dpoEmail":"dpo@figures.example","logoUrl":null,"consentVersion":"1","hardBlockOnDecline":false}' >"$data/org_config.json"
  printf '%s' '{"consented":true,"consentedAt":"2026-01-01T00:00:00Z","consentVersion":"1","locale":"en"}' >"$data/consent.json"
  echo "$home"
}

# Figure 2: the agent alone on a fresh Xvfb (its own session), measured after it has settled.
agent_no_window_run() {
  local file=$1 agent=$2 home
  home=$(agent_consented_home)
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache KORVANE_BACKEND=https://127.0.0.1:9 \
    scripts/session --x11 "$self" --in-session no-window "$agent" >"$file" 2>/dev/null || true
  rm -rf "$home"
}

# Figure 3: the agent with valid consent and its main window open (its own session).
agent_main_window_run() {
  local base=$1 agent=$2 home
  home=$(agent_consented_home)
  HOME=$home XDG_DATA_HOME=$home/.local/share KORVANE_BACKEND=https://127.0.0.1:9 \
    scripts/session --x11 "$self" --in-session main-window "$agent" "$base" >/dev/null 2>&1 || true
  rm -rf "$home"
}

# Figure 2: the windowless agent and the bare tray process. One session where the agent is the
# display's first client, then the tray process and the agent again on the warm display; and one
# where the tray process is the first client.
agent_idle_runs() {
  local base=$1 agent=$2 home
  home=$(agent_consented_home)
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache KORVANE_BACKEND=https://127.0.0.1:9 \
    scripts/session --x11 "$self" --in-session idle "$base-first" "$agent" agent tray agent >/dev/null 2>&1 || true
  scripts/session --x11 "$self" --in-session idle "$base-tray-first" "$agent" tray >/dev/null 2>&1 || true
  rm -rf "$home"
}

# Figure 5: its own session, with a consented home kept for all runs (the web caches are as warm
# as on a desktop where the window has been opened before, after the first run).
agent_tray_open_runs() {
  local dir=$1 runs=$2 agent=$3 home
  home=$(agent_consented_home)
  mkdir -p "$dir"
  HOME=$home XDG_DATA_HOME=$home/.local/share KORVANE_BACKEND=https://127.0.0.1:9 \
    scripts/session --x11 "$self" --in-session tray "$dir" "$runs" "$agent" >/dev/null 2>&1 || true
  rm -rf "$home"
}

# ---- 1. start-up -------------------------------------------------------------------------------
if want startup || want memory; then
  scripts/session --x11 "$self" --in-session startup "$out" "$runs" "$agent" 2>/dev/null
  for f in "$out"/*.ppm; do [ -f "$f" ] && convert "$f" "${f%.ppm}.png" 2>/dev/null && rm -f "$f"; done
  echo
  echo "== start-up: exec to text painted, ms (median of $runs; goal: agent <= 1.2 x the bare window painting on the CPU)"
  bare_med=$(for i in $(seq "$runs"); do field painted_ms "$out/bare-$i.txt"; done | median)
  self_med=$(for i in $(seq "$runs"); do field self_painted_ms "$out/bare-$i.txt"; done | median)
  cpu_med=$(for i in $(seq "$runs"); do field painted_ms "$out/bare-cpu-$i.txt"; done | median)
  echo "bare window    first $(field painted_ms "$out/bare-first.txt")  median ${bare_med}  (its own report, two frames after its script set the text: median ${self_med})"
  nocomp_med=$(for i in $(seq "$runs"); do field painted_ms "$out/bare-nocomp-$i.txt"; done | median)
  echo "bare, CPU      first $(field painted_ms "$out/bare-cpu-first.txt")  median ${cpu_med}  (painting on the CPU)"
  echo "bare, no comp. first $(field painted_ms "$out/bare-nocomp-first.txt")  median ${nocomp_med}  (on the CPU without compositing, as the agent does)"
  if [ -n "$agent" ]; then
    agent_med=$(for i in $(seq "$runs"); do field painted_ms "$out/agent-$i.txt"; done | median)
    echo "agent consent  first $(field painted_ms "$out/agent-first.txt")  median ${agent_med}  ratio $(ratio "$agent_med" "$bare_med")  (to the CPU-painting bare window: $(ratio "$agent_med" "$cpu_med"); without compositing too: $(ratio "$agent_med" "$nocomp_med"))"
  else
    echo "agent consent not measured (no korvane-agent)"
  fi
fi

# ---- 2 and 3. memory ---------------------------------------------------------------------------
if want memory; then
  echo
  echo "== memory with a window open: summed PSS of UI, web and network processes, MB (goal: agent <= 1.1 x the bare window painting on the CPU)"
  bare_pss=$(for i in $(seq "$runs"); do field pss_total_kb "$out/bare-$i.txt"; done | median)
  grep '^process ' "$out/bare-1.txt" | sed 's/^/  bare run 1: /'
  cpu_pss=$(for i in $(seq "$runs"); do field pss_total_kb "$out/bare-cpu-$i.txt"; done | median)
  echo "bare window   median $(awk -v k="$bare_pss" 'BEGIN {printf "%.1f", k / 1024}')"
  nocomp_pss=$(for i in $(seq "$runs"); do field pss_total_kb "$out/bare-nocomp-$i.txt"; done | median)
  echo "bare, CPU     median $(awk -v k="$cpu_pss" 'BEGIN {printf "%.1f", k / 1024}')  (painting on the CPU)"
  echo "bare, no comp median $(awk -v k="$nocomp_pss" 'BEGIN {printf "%.1f", k / 1024}')  (on the CPU without compositing, as the agent does)"
  if [ -n "$agent" ]; then
    agent_main_window_run "$out/agent-main" "$agent"
    [ -f "$out/agent-main.ppm" ] && convert "$out/agent-main.ppm" "$out/agent-main.png" && rm -f "$out/agent-main.ppm"
    agent_pss=$(field pss_total_kb "$out/agent-main.txt")
    if [ -n "$agent_pss" ]; then
      grep '^process ' "$out/agent-main.txt" | sed 's/^/  agent: /'
      echo "agent main    $(awk -v k="$agent_pss" 'BEGIN {printf "%.1f", k / 1024}')  ratio $(ratio "$agent_pss" "$bare_pss")  (to the CPU-painting bare window: $(ratio "$agent_pss" "$cpu_pss"); without compositing too: $(ratio "$agent_pss" "$nocomp_pss"))"
    else
      echo "agent main window not measured: $(grep -v '^process' "$out/agent-main.txt" | tr '\n' ' ')"
    fi
  else
    echo "agent main window and no-window memory not measured (no korvane-agent)"
  fi
fi

# ---- 2. memory with no window ------------------------------------------------------------------
if want memory || want idle; then
  echo
  echo "== memory with no window, valid consent (goal: agent RSS <= 1.3 x the bare tray process's, no WebKit library mapped, no WebKit process)"
  if [ -n "$agent" ]; then
    agent_idle_runs "$out/idle" "$agent"
    mb() { awk -v k="$1" 'BEGIN {if (k == "") print "n/a"; else printf "%.1f", k / 1024}'; }
    a="$out/idle-agent.txt" t="$out/idle-tray.txt" af="$out/idle-first-agent.txt" tf="$out/idle-tray-first-tray.txt"
    echo "after the display's first GTK client (as on a desktop):"
    echo "  bare tray   rss $(mb "$(field main_rss_kb "$t")") MB  anon $(mb "$(field main_anon_kb "$t")") MB"
    echo "  agent       rss $(mb "$(field main_rss_kb "$a")") MB  anon $(mb "$(field main_anon_kb "$a")") MB  ratio $(ratio "$(field main_rss_kb "$a")" "$(field main_rss_kb "$t")")" \
      " (anon $(ratio "$(field main_anon_kb "$a")" "$(field main_anon_kb "$t")"))  webkit libraries mapped $(field webkit_mapped "$a")  webkit processes $(field webkit_processes "$a")  HTTPS libraries mapped $(field https_mapped "$a")"
    echo "as the first client of a fresh Xvfb (GDK's GL probe maps Mesa in both):"
    echo "  bare tray   rss $(mb "$(field main_rss_kb "$tf")") MB  anon $(mb "$(field main_anon_kb "$tf")") MB"
    echo "  agent       rss $(mb "$(field main_rss_kb "$af")") MB  anon $(mb "$(field main_anon_kb "$af")") MB  ratio $(ratio "$(field main_rss_kb "$af")" "$(field main_rss_kb "$tf")")"
  else
    echo "not measured (no korvane-agent)"
  fi
fi

# ---- 5. the main window from the tray ----------------------------------------------------------
if want tray; then
  echo
  echo "== main window from the tray: \"open\" over D-Bus to the main page's text on screen, ms (median of $runs; goal: agent <= bare window's exec to painted)"
  if [ -n "$agent" ]; then
    agent_tray_open_runs "$out/tray" "$runs" "$agent"
    for f in "$out"/tray/*.ppm; do [ -f "$f" ] && convert "$f" "${f%.ppm}.png" 2>/dev/null && rm -f "$f"; done
    t_bare=$(for i in $(seq "$runs"); do field painted_ms "$out/tray/bare-$i.txt"; done | median)
    t_cpu=$(for i in $(seq "$runs"); do field painted_ms "$out/tray/bare-cpu-$i.txt"; done | median)
    t_nocomp=$(for i in $(seq "$runs"); do field painted_ms "$out/tray/bare-nocomp-$i.txt"; done | median)
    t_agent=$(for i in $(seq "$runs"); do field painted_ms "$out/tray/agent-$i.txt"; done | median)
    echo "bare window    exec to painted  median ${t_bare}  (runs: $(for i in $(seq "$runs"); do field painted_ms "$out/tray/bare-$i.txt"; done | tr '\n' ' '))"
    echo "bare, CPU      exec to painted  median ${t_cpu}"
    echo "bare, no comp. exec to painted  median ${t_nocomp}"
    echo "agent          open to painted  median ${t_agent}  (runs: $(for i in $(seq "$runs"); do field painted_ms "$out/tray/agent-$i.txt"; done | tr '\n' ' '))  ratio $(ratio "$t_agent" "$t_bare")  (to the CPU-painting bare window: $(ratio "$t_agent" "$t_cpu"); without compositing too: $(ratio "$t_agent" "$t_nocomp"))" \
      " webkit mapped before open: $(for i in $(seq "$runs"); do field webkit_mapped_before "$out/tray/agent-$i.txt"; done | tr '\n' ' ')"
  else
    echo "not measured (no korvane-agent)"
  fi
fi
