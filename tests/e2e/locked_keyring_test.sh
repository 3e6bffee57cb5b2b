#!/usr/bin/env bash
# The real agent, not enrolled, in a session of its own whose keyring is locked and whose unlock
# prompt cannot open (the session bus has no display to show it on):
#   locked_keyring_test.sh AGENT LOOPBACK
# Nothing is sent to the backend, since what it would issue could not be kept; the agent runs on
# and its log names the keyring. The same session with the keyring open enrols at once, so the
# silence is the lock's. Exit codes: 0 passed, 1 a check failed, 77 no display or no keyring.
set -u
agent=$1 loopback=$2
fail=0
ok() { echo "ok   $1"; }
no() {
  echo "FAIL $1${2:+: $2}"
  fail=1
}
[ -n "${DISPLAY:-}" ] || { echo "skipped: no display (run under scripts/session --x11)"; exit 77; }
for tool in gnome-keyring-daemon gdbus dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done

tmp=$(mktemp -d /tmp/korvane-locked-keyring.XXXXXX)
backend= session=
cleanup() {
  [ -s "$tmp/agent.pid" ] && kill "$(cat "$tmp/agent.pid")" 2>/dev/null
  [ -n "$session" ] && wait "$session" 2>/dev/null
  [ -n "$backend" ] && kill "$backend" 2>/dev/null && wait "$backend" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

"$loopback" "$tmp/port" "$tmp/requests.log" 2>"$tmp/backend.err" &
backend=$!
for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.1; done
[ -s "$tmp/port" ] || { echo "FAIL the loopback backend did not start: $(cat "$tmp/backend.err")"; exit 1; }

enrols() { grep -c '^/api/v1/agents/enrol' "$tmp/requests.log" 2>/dev/null; }

# The inner session: its keyring (ending with its bus), locked or not, then the agent in its place.
inner='
  printf korvane-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 97
  if [ "$1" = locked ]; then
    gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
      --method org.freedesktop.Secret.Service.Lock "[\"/org/freedesktop/secrets/collection/login\"]" >/dev/null || exit 98
    gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/collection/login \
      --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked | grep -q true || exit 98
  fi
  echo $$ >"$KORVANE_TEST_DIR/agent.pid"
  exec env DISPLAY="$KORVANE_TEST_DISPLAY" "$2"'

start() {  # start NAME locked|open: the agent with valid consent and no enrolment, in the background
  local root=$tmp/$1
  mkdir -p "$root/home" "$root/runtime" "$root/data/vn.korvane.agent"
  chmod 700 "$root/runtime"
  printf '{"consented":true,"consentedAt":"2026-01-01T00:00:00Z","consentVersion":"2026.05.01","locale":"vi"}\n' \
    >"$root/data/vn.korvane.agent/consent.json"
  : >"$tmp/agent.pid"
  : >"$tmp/requests.log"
  # The bus, and the prompter it would start, see no display; the agent does.
  env -i PATH="$PATH" HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_DATA_HOME="$root/data" \
    XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache" KORVANE_LOG=info \
    KORVANE_BACKEND="http://127.0.0.1:$(cat "$tmp/port")" KORVANE_TEST_DIR="$tmp" KORVANE_TEST_DISPLAY="$DISPLAY" \
    ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} \
    dbus-run-session -- bash -c "$inner" bash "$2" "$agent" >"$root/agent.log" 2>&1 </dev/null &
  session=$!
  for _ in $(seq 100); do [ -s "$tmp/agent.pid" ] && break; kill -0 "$session" 2>/dev/null || break; sleep 0.1; done
}
stop() {  # stop: ends the agent, and with it its session
  [ -s "$tmp/agent.pid" ] && kill "$(cat "$tmp/agent.pid")" 2>/dev/null
  wait "$session" 2>/dev/null
  session=
}

start open open
if [ -s "$tmp/agent.pid" ]; then
  for _ in $(seq 100); do [ "$(enrols)" -ge 1 ] && break; sleep 0.1; done
  [ "$(enrols)" -ge 1 ] && ok "with the keyring open the agent enrols within 10 s" ||
    no "with the keyring open the agent enrols within 10 s" "$(tail -5 "$tmp/open/agent.log")"
else
  no "the session with the keyring open started" "$(tail -5 "$tmp/open/agent.log")"
fi
stop

start locked locked
if [ -s "$tmp/agent.pid" ]; then
  sleep 10
  [ "$(enrols)" = 0 ] && ok "with the keyring locked no enrolment reaches the backend in 10 s" ||
    no "with the keyring locked no enrolment reaches the backend in 10 s" "$(cat "$tmp/requests.log")"
  kill -0 "$(cat "$tmp/agent.pid")" 2>/dev/null && ok "the agent runs on" ||
    no "the agent runs on" "$(tail -5 "$tmp/locked/agent.log")"
  grep -q 'enrolment attempt failed: credential store is locked' "$tmp/locked/agent.log" &&
    ok "the log names the locked keyring" ||
    no "the log names the locked keyring" "$(grep -i enrol "$tmp/locked/agent.log" | tail -5)"
else
  no "the session with the keyring locked started" "$(tail -5 "$tmp/locked/agent.log")"
fi
stop
exit $fail
