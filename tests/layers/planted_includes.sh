#!/usr/bin/env bash
# The layer check on small planted trees: each bad include is found, a clean tree passes.
set -u
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

plant() {  # plant NAME FILE INCLUDE...: a tree holding FILE with the given includes
  local dir=$tmp/$1 file=$2; shift 2
  mkdir -p "$dir/$(dirname "$file")"
  for inc in "$@"; do echo "#include $inc" >>"$dir/$file"; done
}
expect() {  # expect NAME RC [TEXT]
  local out rc
  out=$("$check" "$tmp/$1" 2>&1); rc=$?
  if [ "$rc" -ne "$2" ] || { [ -n "${3:-}" ] && ! grep -qF -- "$3" <<<"$out"; }; then
    echo "FAIL $1: rc $rc (wanted $2)${3:+, wanted \"$3\"}"; echo "$out"; fail=1
  else
    echo "ok   $1"
  fi
}

plant clean telemetry/report.cpp '"config/state.hpp"' '"shell/app.hpp"' '"util/log.hpp"' '<vector>' '"report.hpp"'
plant clean app/run.cpp '"shell/gtk/gtk_backend.hpp"' '<gtk/gtk.h>' '"commands/commands.hpp"' '"tray_menu/menu.hpp"'
plant clean testing/double.cpp '"shell/app.hpp"' '"commands/commands.hpp"'
expect clean 0

plant upward config/state.hpp '"shell/app.hpp"'
expect upward 1 "config includes shell/app.hpp: an include upwards"
plant report-tray telemetry/report.cpp '"tray/status_icon.hpp"'
expect report-tray 1 "an include upwards (tray is above telemetry)"
plant siblings commands/scan.cpp '"tray_menu/menu.hpp"'
expect siblings 1 "side by side"
plant menu-up tray_menu/menu.cpp '"app/app.hpp"'
expect menu-up 1 "an include upwards (app is above tray_menu)"
plant icon-menu tray/status_icon.cpp '"tray_menu/menu.hpp"'
expect icon-menu 1 "an include upwards (tray_menu is above tray)"
plant consent-up consent/consent.cpp '"app_windows/app_windows.hpp"'
expect consent-up 1 "an include upwards (app_windows is above consent)"
plant gtk context/context.cpp '"shell/gtk/origin.hpp"'
expect gtk 1 "shell/gtk/ is not for context"
plant toolkit app_windows/app_windows.cpp '<gtk/gtk.h>'
expect toolkit 1 "a desktop toolkit header below start-up"
plant doubles agent/agent.cpp '"testing/headless_backend.hpp"'
expect doubles 1 "testing/ is not for agent"
plant product shell/app.cpp '"korvane/build_settings.hpp"'
expect product 1 "knows no product"
plant unknown extras/x.cpp '"util/log.hpp"'
expect unknown 1 "not in the table of layers"
exit $fail
