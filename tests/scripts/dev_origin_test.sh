#!/usr/bin/env bash
# The page development server's origin never reaches an optimised build: with a multi-configuration
# generator only the Debug configuration gets it, the compiler refuses it beside NDEBUG, and a
# refused single-configuration configure leaves a cache that the next plain configure accepts.
# Configures only; nothing is built.
set -u
cmake=$1 source=$2 cxx=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
quick=(-DKORVANE_TESTS=OFF -DCMAKE_CXX_COMPILER="$cxx")

# The compile definitions of the desktop layer in one configuration's ninja file.
defines_of() {  # defines_of BUILD_DIR CONFIG
  grep -h -A8 "shell/gtk/origin.cpp" "$1/CMakeFiles/impl-$2.ninja" "$1/build-$2.ninja" 2>/dev/null | grep -m1 "DEFINES ="
}

multi=$tmp/multi
if ! "$cmake" -S "$source" -B "$multi" -G "Ninja Multi-Config" -DCMAKE_BUILD_TYPE=Debug -DKORVANE_DEV_SERVER=ON \
  "${quick[@]}" >"$tmp/multi.log" 2>&1; then
  echo "FAIL multi-config: configure refused"; cat "$tmp/multi.log"; fail=1
else
  debug=$(defines_of "$multi" Debug) release=$(defines_of "$multi" Release) relwithdebinfo=$(defines_of "$multi" RelWithDebInfo)
  [[ $debug == *KORVANE_DEV_SERVER_ORIGIN* ]] || { echo "FAIL multi-config: Debug lacks the origin: $debug"; fail=1; }
  for config in Release RelWithDebInfo; do
    line=$(defines_of "$multi" $config)
    [ -n "$line" ] || { echo "FAIL multi-config: no compile line for $config"; fail=1; }
    [[ $line != *KORVANE_DEV_SERVER_ORIGIN* ]] || { echo "FAIL multi-config: $config has the origin: $line"; fail=1; }
  done
fi

# Both at once is a compile error, whatever the build system says.
if "$cxx" -fsyntax-only -std=c++20 -DNDEBUG -DKORVANE_DEV_SERVER_ORIGIN='"http://127.0.0.1:1420"' -I"$source/src" \
  $(pkg-config --cflags glib-2.0) "$source/src/shell/gtk/origin.cpp" >"$tmp/cxx.log" 2>&1; then
  echo "FAIL compile: NDEBUG and the origin together compiled"; fail=1
elif ! grep -q "#error" "$tmp/cxx.log"; then
  echo "FAIL compile: refused for another reason"; cat "$tmp/cxx.log"; fail=1
fi

single=$tmp/single
if "$cmake" -S "$source" -B "$single" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_DEV_SERVER=ON \
  "${quick[@]}" >"$tmp/refused.log" 2>&1; then
  echo "FAIL single-config: an optimised build with the origin was configured"; fail=1
fi
if ! "$cmake" -S "$source" -B "$single" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${quick[@]}" >"$tmp/plain.log" 2>&1; then
  echo "FAIL single-config: the plain configure after a refused one failed"; tail -n 5 "$tmp/plain.log"; fail=1
fi
grep -q "^KORVANE_DEV_SERVER:BOOL=ON" "$single/CMakeCache.txt" && { echo "FAIL single-config: the cache keeps the origin ON"; fail=1; }

[ $fail = 0 ] && echo "ok"
exit $fail
