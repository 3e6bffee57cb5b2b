#!/usr/bin/env bash
# scripts/session leaves nothing behind: neither its runtime directory nor a process it started
# (the keyring, the bus, Xvfb), whether the command ends by itself or the session is stopped.
set -u
session=$1
shift
x11=("$@")  # "--x11" or nothing
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# Inside the session: the runtime directory and every process of the session's group.
record='echo "$XDG_RUNTIME_DIR" >"$0/runtime"; pgrep -g "$(ps -o pgid= $$ | tr -d " ")" >"$0/procs"; '

gone() {  # gone NAME: the session's directory and processes are gone (waits a bounded time)
  local dir pid left
  dir=$(cat "$tmp/runtime" 2>/dev/null || true)
  [ -n "$dir" ] || { echo "FAIL $1: the command did not run"; fail=1; return; }
  for _ in $(seq 100); do
    left=0
    [ -e "$dir" ] && left=1
    for pid in $(cat "$tmp/procs"); do kill -0 "$pid" 2>/dev/null && left=1; done
    [ "$left" = 0 ] && break
    sleep 0.05
  done
  if [ -e "$dir" ]; then echo "FAIL $1: $dir is left behind"; fail=1; fi
  for pid in $(cat "$tmp/procs"); do
    if kill -0 "$pid" 2>/dev/null; then echo "FAIL $1: $(ps -o cmd= -p "$pid" | cut -c1-60) ($pid) outlives the session"; fail=1; fi
  done
  [ "$fail" = 0 ] && echo "ok   $1"
  rm -f "$tmp/runtime" "$tmp/procs"
}

# The command ends by itself, with its exit code passed on.
"$session" "${x11[@]}" bash -c "$record exit 7" "$tmp"
rc=$?
[ "$rc" = 7 ] || { echo "FAIL exit code: $rc, wanted 7"; fail=1; }
gone "command ends"

# The keyring keeps its files in the session's home, not in the caller's data directories.
mkdir -p "$tmp/xdg"
XDG_DATA_HOME="$tmp/xdg/data" XDG_CONFIG_HOME="$tmp/xdg/config" XDG_CACHE_HOME="$tmp/xdg/cache" \
  "$session" "${x11[@]}" bash -c "$record secret-tool store --label=probe korvane probe <<<probe" "$tmp"
gone "keyring in use"
if [ -n "$(ls -A "$tmp/xdg")" ]; then
  echo "FAIL the session wrote into the caller's directories: $(cd "$tmp/xdg" && find . -mindepth 1 | tr '\n' ' ')"
  fail=1
fi

# A service the session's bus starts keeps to the session's home too: a program activated by name
# that writes into its home and its configuration directory, as a notification daemon does.
mkdir -p "$tmp/caller" "$tmp/share/dbus-1/services"
cat >"$tmp/probe" <<'PROBE'
#!/bin/sh
mkdir -p "$HOME/.probe" "${XDG_CONFIG_HOME:-$HOME/.config}/probe"
echo "HOME=$HOME XDG_CONFIG_HOME=${XDG_CONFIG_HOME:-}" >"$(dirname "$0")/probe-ran"
PROBE
chmod +x "$tmp/probe"
printf '[D-BUS Service]\nName=vn.korvane.test.Probe\nExec=%s\n' "$tmp/probe" \
  >"$tmp/share/dbus-1/services/vn.korvane.test.Probe.service"
HOME="$tmp/caller" XDG_DATA_DIRS="$tmp/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
  XDG_CONFIG_HOME="$tmp/xdg/config" "$session" "${x11[@]}" bash -c "$record"'
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.StartServiceByName string:vn.korvane.test.Probe uint32:0 >/dev/null 2>&1 || true' "$tmp"
gone "service activated"
if [ ! -s "$tmp/probe-ran" ]; then
  echo "FAIL the bus did not start the service"
  fail=1
elif [ -n "$(find "$tmp/caller" "$tmp/xdg" -mindepth 1)" ]; then
  echo "FAIL a service the bus started wrote into the caller's home ($(cat "$tmp/probe-ran")): $(cd "$tmp" && find caller xdg -mindepth 1 | tr '\n' ' ')"
  fail=1
fi

# A caller inside a desktop session of its own: an accessibility bus, an enrolment key from the
# installer and a service of its own in its data directory. The command keeps the key but sees no
# accessibility bus; a service the session's bus starts holds neither; the caller's is not started.
mkdir -p "$tmp/desk/dbus-1/services"
printf '#!/bin/sh\ntouch "%s"\n' "$tmp/caller-service-ran" >"$tmp/caller-service"
printf '#!/bin/sh\necho "AT_SPI_BUS_ADDRESS=${AT_SPI_BUS_ADDRESS+set} KV_ENROLMENT_KEY=${KV_ENROLMENT_KEY+set}" >"%s"\n' \
  "$tmp/service-env" >"$tmp/env-probe"
chmod +x "$tmp/caller-service" "$tmp/env-probe"
printf '[D-BUS Service]\nName=vn.korvane.test.Caller\nExec=%s\n' "$tmp/caller-service" \
  >"$tmp/desk/dbus-1/services/vn.korvane.test.Caller.service"
printf '[D-BUS Service]\nName=vn.korvane.test.Env\nExec=%s\n' "$tmp/env-probe" \
  >"$tmp/share/dbus-1/services/vn.korvane.test.Env.service"
XDG_DATA_HOME="$tmp/desk" XDG_DATA_DIRS="$tmp/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
  AT_SPI_BUS_ADDRESS="unix:path=$tmp/caller-a11y-bus" KV_ENROLMENT_KEY=caller-enrolment-key \
  "$session" "${x11[@]}" bash -c "$record"'
    echo "AT_SPI_BUS_ADDRESS=${AT_SPI_BUS_ADDRESS+set} KV_ENROLMENT_KEY=${KV_ENROLMENT_KEY+set}" >"$0/command-env"
    for name in vn.korvane.test.Caller vn.korvane.test.Env; do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.StartServiceByName string:$name uint32:0 >/dev/null 2>&1 || true
    done' "$tmp"
gone "caller's desktop"
while IFS='|' read -r what file wanted; do
  got=$(cat "$tmp/$file" 2>/dev/null || echo "nothing")
  [ "$got" = "$wanted" ] && echo "ok   $what" || { echo "FAIL $what: $file holds $got"; fail=1; }
done <<'ROWS'
the command keeps the key but not the caller's accessibility bus|command-env|AT_SPI_BUS_ADDRESS= KV_ENROLMENT_KEY=set
a service the bus starts holds neither|service-env|AT_SPI_BUS_ADDRESS= KV_ENROLMENT_KEY=
ROWS
if [ -e "$tmp/caller-service-ran" ]; then
  echo "FAIL the bus started a service from the caller's data directory"
  fail=1
else
  echo "ok   the caller's own services are not started"
fi

# The session itself is stopped while the command runs, by SIGTERM or, as from a terminal, SIGINT;
# with --x11 the X authority file goes with it.
record_x11="$record"'echo "${XAUTHORITY:-}" >"$0/xauthority"; '
for signal in TERM INT; do
  rm -f "$tmp/xauthority"
  set -m  # a job of its own, so that it does not ignore SIGINT as background jobs of a script do
  "$session" "${x11[@]}" bash -c "$record_x11 exec sleep 300" "$tmp" &
  pid=$!
  set +m
  for _ in $(seq 200); do [ -s "$tmp/procs" ] && break; sleep 0.05; done
  xauthority=$(cat "$tmp/xauthority" 2>/dev/null || true)
  kill -"$signal" "$pid"
  wait "$pid"
  gone "session stopped by SIG$signal"
  # (Without --x11 the command sees the caller's own, if any.)
  if [ -n "$xauthority" ] && [ "$xauthority" != "${XAUTHORITY:-}" ] && [ -e "$(dirname "$xauthority")" ]; then
    echo "FAIL SIG$signal: $(dirname "$xauthority") is left behind"
    fail=1
  fi
done
exit $fail
