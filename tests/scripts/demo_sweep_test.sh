#!/usr/bin/env bash
# The demonstration's sweep of folders left by killed runs (scripts/demo's remove_left_behind, run
# alone) removes only what such a run leaves: a folder of the caller's own with an unlocked lock
# file. Whatever else others can put in the temporary directory stays, and the sweep does not wait
# on it.
#   demo_sweep_test.sh REPO
set -u
repo=$1
tmp=$(mktemp -d /tmp/korvane-demo-sweep.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail=0
sweep_dir=$tmp/tmp
mkdir -p "$sweep_dir"
folder() {  # folder NAME: a run's folder with a lock file and something in it
  mkdir "$sweep_dir/korvane-demo.$1"
  : >"$sweep_dir/korvane-demo.$1/lock"
  echo kept >"$sweep_dir/korvane-demo.$1/file"
}

folder stale
folder living
# Held by this shell, as a living run holds its own.
exec 5>>"$sweep_dir/korvane-demo.living/lock"
flock -x 5
mkdir "$sweep_dir/korvane-demo.fifo"
mkfifo "$sweep_dir/korvane-demo.fifo/lock"
folder lock-link
rm "$sweep_dir/korvane-demo.lock-link/lock"
: >"$tmp/elsewhere"
ln -s "$tmp/elsewhere" "$sweep_dir/korvane-demo.lock-link/lock"
mkdir "$tmp/mine"
: >"$tmp/mine/lock"
echo kept >"$tmp/mine/file"
ln -s "$tmp/mine" "$sweep_dir/korvane-demo.link"
others=0
if [ "$(id -u)" = 0 ]; then
  folder other
  chown -R nobody "$sweep_dir/korvane-demo.other"
  others=1
else
  echo "skipped another user's folder: only root can make one"
fi
start=$(date +%s%N)
TMPDIR=$sweep_dir timeout 20 python3 - "$repo/scripts/demo" >"$tmp/out" 2>&1 5>&- <<'PY'
import importlib.machinery
import importlib.util
import sys

loader = importlib.machinery.SourceFileLoader("demo", sys.argv[1])
demo = importlib.util.module_from_spec(importlib.util.spec_from_loader("demo", loader))
loader.exec_module(demo)
demo.remove_left_behind()
PY
rc=$?
took=$((($(date +%s%N) - start) / 1000000))
if [ "$rc" = 0 ]; then
  echo "ok   the sweep ends by itself (${took} ms)"
else
  echo "FAIL the sweep ends by itself: code $rc after ${took} ms"
  fail=1
fi

# NAME, whether the sweep removes it
while read -r name removed; do
  [ "$name" = other ] && [ "$others" = 0 ] && continue
  path=$sweep_dir/korvane-demo.$name
  said=0
  grep -qx "removed $path, left by a demonstration that was killed" "$tmp/out" && said=1
  if [ "$removed" = yes ]; then
    [ ! -e "$path" ] && [ "$said" = 1 ] && echo "ok   $name: removed, and said so" ||
      { echo "FAIL $name: removed, and said so"; fail=1; }
  else
    [ -e "$path" ] && [ "$said" = 0 ] && echo "ok   $name: kept, and not said removed" ||
      { echo "FAIL $name: kept, and not said removed"; fail=1; }
  fi
done <<'ROWS'
stale yes
living no
fifo no
lock-link no
link no
other no
ROWS
if [ -f "$tmp/mine/lock" ] && [ -f "$tmp/mine/file" ]; then
  echo "ok   the folder a link names keeps its files"
else
  echo "FAIL the folder a link names keeps its files: $(ls -A "$tmp/mine" 2>&1 | tr '\n' ' ')"
  fail=1
fi
[ "$fail" = 0 ] || { echo "--- the sweep printed:"; cat "$tmp/out"; }
exit $fail
