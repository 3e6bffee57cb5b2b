#!/usr/bin/env bash
# Runs the desktop end-to-end program in a private home, with a mail handler registered that
# records the address it is given. Skips (77) without an X display or a session bus.
# Usage: e2e.sh PROGRAM [OUTPUT_DIR] [extra program arguments...]
set -euo pipefail
prog=$1
out=${2:-.}
shift $(($# < 2 ? $# : 2))
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "skipped: needs an X display and a session bus (run inside scripts/session --x11)"
  exit 77
fi
tmp=$(mktemp -d /tmp/korvane-e2e.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
mkdir -p "$HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
cat >"$XDG_DATA_HOME/applications/korvane-e2e-mail.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Mail catcher
Exec=$prog --catch $tmp/mail.log %u
MimeType=x-scheme-handler/mailto;
NoDisplay=true
DESKTOP
printf '[Default Applications]\nx-scheme-handler/mailto=korvane-e2e-mail.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
# A key given by the installer, which no program started for a link may see.
export KV_ENROLMENT_KEY=e2e-enrolment-key
mkdir -p "$out"
status=0
KORVANE_E2E_EXEC_NS=$(date +%s%N) "$prog" --screenshot "$out/gtk-e2e-screen.png" --catcher-log "$tmp/mail.log" "$@" || status=$?
exit $status
