#!/usr/bin/env bash
# module_symbols.sh MODULE PROGRAM...: every symbol the web views' module leaves to be resolved at
# load time is defined by each program that loads it or by a library the module needs. A function
# of ours that only the module calls is left out of a program's link (static archives give only
# what the program refers to), and the module then fails to load there with "undefined symbol".
set -euo pipefail
module=$1
shift
defined_by_libraries=$(mktemp)
trap 'rm -f "$defined_by_libraries" "$defined_by_libraries.all"' EXIT
# The libraries it names itself (what it calls of theirs is theirs), where the loader finds them.
for name in $(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  nm -D --defined-only "$(ldd "$module" | awk -v n="$name" '$1 == n && $2 == "=>" {print $3}')"
done | awk '{print $NF}' | sed 's/@.*//' | sort -u >"$defined_by_libraries"
needed=$(nm -D --undefined-only "$module" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u)
[ -n "$needed" ] || { echo "no undefined symbols read from $module" >&2; exit 1; }
status=0
for program in "$@"; do
  { nm -D --defined-only "$program" | awk '{print $NF}'; cat "$defined_by_libraries"; } | sort -u >"$defined_by_libraries.all"
  missing=$(comm -23 <(echo "$needed") "$defined_by_libraries.all")
  if [ -n "$missing" ]; then
    echo "$program lacks what $(basename "$module") needs:"
    echo "$missing" | c++filt | sed 's/^/  /'
    status=1
  fi
done
exit $status
