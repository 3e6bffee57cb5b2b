#!/usr/bin/env bash
# The demonstration on a person's own display leaves that desktop as it found it:
#   demo_desktop_test.sh REPO AGENT LOOPBACK
# The display (one of the test's own, holding a screen reader's accessibility bus address on its
# root window) keeps its root-window properties while a run goes on and after it; a run killed with
# SIGKILL cannot remove its temporary folder, and the next run removes it.
set -u
repo=$1 agent=$2 loopback=$3
fail=0
ok() { echo "ok   $1"; }
no() {
  echo "FAIL $1${2:+: $2}"
  fail=1
}

tmp=$(mktemp -d /tmp/korvane-demo-desktop.XXXXXX)
xvfb= run=
cleanup() {
  [ -n "$run" ] && kill "$run" 2>/dev/null && wait "$run" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# Kept as a desktop session keeps it: no reset when the last client leaves.
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "FAIL Xvfb did not start: $(cat "$tmp/xvfb.log")"; exit 1; }
export DISPLAY=:$(cat "$tmp/display")
xprop -root -f AT_SPI_BUS 8s -set AT_SPI_BUS "unix:path=$tmp/screen-reader-bus"
# Left out: GDK's cache of the display's visuals, which the first GTK program on a display writes.
properties() { xprop -root | grep -v '^GDK_VISUALS'; }
before=$(properties)
same_properties() {  # same_properties WHEN
  local now
  now=$(properties)
  [ "$now" = "$before" ] && ok "the display's root-window properties are unchanged $1" ||
    no "the display's root-window properties are unchanged $1" "$(diff <(echo "$before") <(echo "$now") | grep '^[<>]')"
}

mark=korvane-demo-desktop-test-$$-$RANDOM
mkdir -p "$tmp/user" "$tmp/tmp"
start() {  # start NAME: a run in person mode, in the background, reading Enter from a pipe
  mkfifo "$tmp/$1.in"
  env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u XAUTHORITY \
    -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
    HOME="$tmp/user" TMPDIR="$tmp/tmp" KORVANE_DEMO_TEST_MARK="$mark" \
    timeout -k 10 120 "$repo/scripts/run" --demo --agent "$agent" --loopback "$loopback" --out "$tmp/out" \
    <"$tmp/$1.in" >"$tmp/$1.out" 2>&1 &
  run=$!
  exec 4>"$tmp/$1.in"
}
shown() {  # shown NAME: waits until the run has photographed its consent window
  for _ in $(seq 600); do
    grep -q "^screenshot: " "$tmp/$1.out" && return 0
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
  done
  no "the consent window of the $1 run showed" "$(tail -20 "$tmp/$1.out")"
  return 1
}
ended() {  # ended: the run's code, once it has ended
  local rc=0
  exec 4>&-
  wait "$run" || rc=$?
  run=
  return $rc
}

# A run killed with SIGKILL, while its window is open.
start killed
if shown killed; then
  same_properties "while the demonstration runs"
  # The demonstration is its interpreter running scripts/demo: the session wrapper and the shells
  # between hold "scripts/demo" among their arguments too, so only an exact argument list tells it.
  interpreter=$(head -n 1 "$repo/scripts/demo") interpreter=${interpreter#\#!}
  demo=
  for environ in $(grep -lsz "^KORVANE_DEMO_TEST_MARK=$mark\$" /proc/[0-9]*/environ); do
    p=${environ#/proc/} p=${p%/environ}
    mapfile -d '' -t argv 2>/dev/null <"/proc/$p/cmdline" || continue
    [ "${argv[0]:-}" = "$interpreter" ] && [ "${argv[1]:-}" = scripts/demo ] || continue
    [ -z "$demo" ] || no "one demonstration process" "$demo and $p"
    demo=$p
  done
  if [ -n "$demo" ]; then kill -KILL "$demo"; else no "the demonstration's process was found"; fi
fi
ended
same_properties "after a run killed with SIGKILL"
left=$(cd "$tmp/tmp" && ls -d korvane-demo.* 2>/dev/null)
[ -n "$left" ] || no "the killed run left its temporary folder (the case the next run must handle)"

# The next run, ended with Enter as a person ends it.
start next
if shown next; then
  for dir in $left; do
    [ -e "$tmp/tmp/$dir" ] && no "the next run removes the killed run's folder" "$dir is still there"
  done
  [ -n "$left" ] && [ ! -e "$tmp/tmp/$left" ] && ok "the next run removes the killed run's folder"
  same_properties "while the next demonstration runs"
  echo >&4
fi
ended
rc=$?
[ "$rc" = 0 ] && ok "the next run ends with code 0 after Enter" || no "the next run ends with code 0 after Enter" "code $rc"
same_properties "after the demonstration"
[ -z "$(ls -A "$tmp/tmp")" ] && ok "no temporary folder is left" || no "no temporary folder is left" "$(ls -A "$tmp/tmp")"
[ "$fail" = 0 ] || { echo "--- the next run printed:"; cat "$tmp/next.out"; }
exit $fail
