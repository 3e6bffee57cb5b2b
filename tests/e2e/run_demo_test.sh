#!/usr/bin/env bash
# `scripts/run --demo` as CI runs it, without a display, with already-built binaries:
#   run_demo_test.sh REPO AGENT LOOPBACK OUT
# It must end by itself with code 0; the backend must have seen enrolment, a heartbeat and one
# report holding the sample's entries; the consent and main windows must have been photographed
# with something painted in them; no process it started and none of its temporary files may be
# left; the user's own home, applications and data directory must be neither read into the
# inventory nor changed; no issued secret may show in what it prints or keeps.
set -u
repo=$1 agent=$2 loopback=$3 out=$4
fixture=$repo/tests/e2e/fixtures/sample-applications.json
fail=0
ok() { echo "ok   $1"; }
no() {
  echo "FAIL $1${2:+: $2}"
  fail=1
}

scratch=$(mktemp -d /tmp/korvane-demo-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
rm -rf "$out"

# The user's own desktop as the demonstration finds it: an application of their own and an
# accepted notice in their data directory. Neither may reach the demonstration's agent.
user_home=$scratch/user
mkdir -p "$user_home/Applications/Personal Photoshop Copy.app/Contents" "$user_home/.local/share/vn.korvane.agent"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>CFBundleName</key><string>Personal Photoshop Copy</string></dict></plist>\n' \
  >"$user_home/Applications/Personal Photoshop Copy.app/Contents/Info.plist"
printf '{"consented": true, "consentedAt": "2024-01-01T00:00:00Z", "consentVersion": "1.0", "locale": "vi"}\n' \
  >"$user_home/.local/share/vn.korvane.agent/consent.json"
snapshot() { (cd "$user_home" && find . -printf '%p %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }
before=$(snapshot)

# A notification daemon, as the machine's own would be, started by the session's bus when the
# agent shows its notice: like one, it says so on its output when its bus goes away under it.
mkdir -p "$scratch/share/dbus-1/services"
cat >"$scratch/notification-daemon" <<'DAEMON'
#!/usr/bin/python3
import sys
from gi.repository import Gio, GLib

NODE = Gio.DBusNodeInfo.new_for_xml("""<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/>
    <arg type="as"/><arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="CloseNotification"><arg type="u"/></method>
</interface></node>""")
loop = GLib.MainLoop()


def call(_conn, _sender, _path, _iface, method, _args, invocation):
    if method == "Notify":
        open(sys.argv[1], "a").write("notified\n")
        invocation.return_value(GLib.Variant("(u)", (1,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "korvane", "1", "1.2")))
    else:
        invocation.return_value(None)


def acquired(conn, _name):
    conn.register_object("/org/freedesktop/Notifications", NODE.interfaces[0], call)


def lost(_conn, _name):
    print("notification daemon: cannot connect to the bus", file=sys.stderr, flush=True)
    loop.quit()


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                 None, acquired, lost)
loop.run()
DAEMON
chmod +x "$scratch/notification-daemon"
printf '[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=%s %s\n' "$scratch/notification-daemon" \
  "$scratch/notified" >"$scratch/share/dbus-1/services/org.freedesktop.Notifications.service"

mark=korvane-demo-test-$$-$RANDOM
mkdir -p "$scratch/tmp"
start=$(date +%s)
# Read to its end, whoever writes it: what the demonstration's session started writes here too.
{
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR \
    HOME="$user_home" XDG_DATA_HOME="$user_home/.local/share" XDG_CONFIG_HOME="$user_home/.config" \
    XDG_CACHE_HOME="$user_home/.cache" XDG_DATA_DIRS="$scratch/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" \
    TMPDIR="$scratch/tmp" KORVANE_DEMO_TEST_MARK="$mark" \
    timeout -k 10 300 "$repo/scripts/run" --demo --agent "$agent" --loopback "$loopback" --out "$out" \
    2>&1 </dev/null
  echo $? >"$scratch/rc"
} | timeout 330 cat >"$scratch/demo.out"
rc=$(cat "$scratch/rc")
took=$(($(date +%s) - start))
echo "--- what it printed (${took} s, code $rc)"
cat "$scratch/demo.out"
echo "---"

[ "$rc" = 0 ] && ok "it ends by itself with code 0" || no "it ends by itself with code 0" "code $rc"
last="The main road ran end to end."
if [ "$(tail -n 1 "$scratch/demo.out")" = "$last" ]; then
  ok "its last line is \"$last\""
else
  no "its last line is \"$last\"" "$(grep -A5 -xF "$last" "$scratch/demo.out" || tail -n 1 "$scratch/demo.out")"
fi
[ -s "$scratch/notified" ] && ok "the agent's notice reached the notification daemon the bus started" ||
  no "the agent's notice reached the notification daemon the bus started"

# What the sample holds: entries, and those needing attention by the product lists.
read -r entries attention < <(python3 -c '
import json, sys
apps = json.load(open(sys.argv[1]))["applications"]
print(len(apps), sum(a["status"] == "attention" for a in apps))' "$fixture")

requests=$out/requests.log
if [ -f "$requests" ]; then
  count() { grep -c "^$1" "$requests"; }
  [ "$(count /api/v1/agents/enrol)" -ge 1 ] && ok "the backend received enrolment" ||
    no "the backend received enrolment" "$(cat "$requests")"
  [ "$(count '/api/v1/agents/heartbeat signed')" -ge 1 ] && ok "the backend received a signed heartbeat" ||
    no "the backend received a signed heartbeat" "$(cat "$requests")"
  [ "$(count /api/v1/agents/report)" = 1 ] &&
    [ "$(count "/api/v1/agents/report signed entries=$entries attention=$attention\$")" = 1 ] &&
    ok "the backend received one signed report with the sample's $entries entries, $attention needing attention" ||
    no "the backend received one signed report with the sample's $entries entries, $attention needing attention" \
      "$(cat "$requests")"
else
  no "the backend's record is kept" "no $requests"
fi
grep -q "report: $entries entries, $attention need attention" "$scratch/demo.out" &&
  ok "it printed the report as the backend received it" || no "it printed the report as the backend received it"

for shot in consent:600x700 main:480x600 main-software:480x600; do
  name=${shot%%:*} size=${shot#*:} png=$out/${shot%%:*}.png
  got=$(identify -format '%wx%h %k' "$png" 2>/dev/null || true)
  # A page painted with text holds hundreds of colours; an empty or flat window a handful.
  if [ "${got% *}" = "$size" ] && [ "${got#* }" -gt 64 ] 2>/dev/null; then
    ok "$name.png shows its window ($got colours)"
  else
    no "$name.png shows its window" "${got:-missing}, wanted $size with more than 64 colours"
  fi
done
[ -s "$out/agent.log" ] && ok "the agent's log is kept" || no "the agent's log is kept"
grep -q "$out" "$scratch/demo.out" && ok "it says where the screenshots and the log are" ||
  no "it says where the screenshots and the log are"

# Everything it started carries the mark in its environment; none may be left.
left=
for _ in $(seq 60); do
  left=$(grep -lsz "^KORVANE_DEMO_TEST_MARK=$mark\$" /proc/[0-9]*/environ | cut -d/ -f3 | tr '\n' ' ')
  [ -z "$left" ] && break
  sleep 0.1
done
[ -z "$left" ] && ok "no process it started is left" ||
  no "no process it started is left" "$(for p in $left; do ps -o pid=,cmd= -p "$p"; done)"
[ -z "$(ls -A "$scratch/tmp")" ] && ok "its temporary directories are removed" ||
  no "its temporary directories are removed" "$(ls -A "$scratch/tmp")"

[ "$(snapshot)" = "$before" ] && ok "the user's home and data directory are untouched" ||
  no "the user's home and data directory are untouched" "$(diff <(echo "$before") <(snapshot))"
if grep -Eqs 'hs-[0-9]+-|dk-[0-9]+' "$scratch/demo.out" "$out"/*.log; then
  no "no issued secret is printed or kept" "$(grep -Eos 'hs-[0-9]+-|dk-[0-9]+' "$scratch/demo.out" "$out"/*.log | sort -u)"
else
  ok "no issued secret is printed or kept"
fi
exit $fail
