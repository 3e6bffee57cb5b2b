#!/usr/bin/env bash
# The launcher and autostart entries and the application icon, in the build tree and in a tree
# installed from it: every file there, the entries valid and naming the program of their tree, the
# launcher's with the argument that opens the window.
# Usage: desktop_entries.sh CMAKE BUILD_DIR
set -uo pipefail
cmake=$1
build=$2
failures=0
check() {
  if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
entry=vn.korvane.agent.desktop
tree() {
  local root=$1
  local menu=$root/share/applications/$entry autostart=$root/etc/xdg/autostart/$entry
  for e in "$menu" "$autostart"; do
    check "$e is valid" "desktop-file-validate '$e'"
    check "$e shows the application icon" "grep -qxF 'Icon=vn.korvane.agent' '$e'"
  done
  # The employee's choice in the application list opens the window; the session's start does not.
  check "$menu starts $root/bin/korvane-agent --activate" \
    "grep -qxF 'Exec=\"$root/bin/korvane-agent\" --activate' '$menu'"
  check "$autostart starts $root/bin/korvane-agent without arguments" \
    "grep -qxF 'Exec=\"$root/bin/korvane-agent\"' '$autostart'"
  check "$root/bin/korvane-agent is a program" "[ -x '$root/bin/korvane-agent' ]"
  check "$root/lib/korvane-agent/korvane-https is a program" "[ -x '$root/lib/korvane-agent/korvane-https' ]"
  for size in 32 128 256; do
    local icon=$root/share/icons/hicolor/${size}x${size}/apps/vn.korvane.agent.png
    check "$icon is $size pixels square" "[ \"\$(identify -format %wx%h '$icon' 2>/dev/null)\" = ${size}x${size} ]"
  done
  for image in tray-ok tray-warning tray-critical; do
    check "$root has the tray image $image" "[ -f '$root/share/korvane-agent/icons/$image.png' ]"
  done
}
tree "$build"
prefix=$(mktemp -d /tmp/korvane-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
check "cmake --install into $prefix" "'$cmake' --install '$build' --prefix '$prefix' >/dev/null"
tree "$prefix"
[ "$failures" -eq 0 ]
