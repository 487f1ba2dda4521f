#!/usr/bin/env bash
# The station window's pictures for docs/line.md: simulated benches of 1, 4, 8
# and 16 units, each on a virtual screen of 1024x600 and of 1920x1080, shot
# 44 s in, when the tiles show every state: passed, failed (supply too low),
# could not be checked (pulled out in the middle of its check), in progress
# (plugged in at 24 s), and an empty slot (a unit that passed and was taken
# away), in the jig's slots of a --slots file. Saved as docs/screenshots/station-<W>x<H>-<N>.png; the 4-unit one at
# 1920x1080 also as station.png, and through a deuteranopia simulation as
# station-deuteranopia.png. Called by scripts/screenshots.sh; BUILD_DIR
# overrides the build directory; SIZES and UNITS choose fewer pictures.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=$root/docs/screenshots
sizes=${SIZES:-"1024x600 1920x1080"}
units=${UNITS:-"1 4 8 16"}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build"
cmake --build "$build" -j"$(nproc)" --target kestrelontest

work=$(mktemp -d)
pids=()
stop() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop EXIT

# The bench of n units: serial 12340+k in port 1-1.k; by k: a failing unit, a
# passing one, one in progress, one pulled out during its check; the 8th
# passes and is taken away, leaving its slot empty.
bench() {
  local n=$1 k sep=""
  printf '{ "devices": [\n'
  for k in $(seq "$n"); do
    printf '%s    { "serial": "%d"' "$sep" $((12340 + k))
    if [ $((k % 8)) -eq 0 ]; then
      printf ', "modem": { "pin": "" }, "plugged": [ { "in": 0, "out": 42 } ]'
    else
      case $((k % 4)) in
        1) printf ', "readings": { "supply": 300 }, "plugged": [ { "in": %d } ]' $((k / 4)) ;;
        2) printf ', "modem": { "pin": "" }' ;;
        3) printf ', "plugged": [ { "in": 24 } ]' ;;
        0) printf ', "plugged": [ { "in": 2, "out": 11 } ]' ;;
      esac
    fi
    printf ' }'
    sep=$',\n'
  done
  printf '\n] }\n'
}

# shot SIZE N: the station on a screen of SIZE with the bench of N units.
shot() {
  local size=$1 n=$2 dir="$work/$1-$2" display window app
  mkdir -p "$dir/runtime" && chmod 700 "$dir/runtime"
  bench "$n" >"$dir/bench.json"
  # The jig's slots, numbered in port order.
  { printf '{ "slots": [\n'; for k in $(seq "$n"); do
      printf '  { "port": "1-1.%d", "label": "%d" }%s\n' "$k" "$k" "$([ "$k" -lt "$n" ] && echo ,)"; done
    printf '] }\n'; } >"$dir/slots.json"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  local xvfb=$!
  pids+=("$xvfb")
  for _ in $(seq 50); do [ -s "$dir/display" ] && break; sleep 0.1; done
  [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; return 1; }
  display=":$(head -n1 "$dir/display")"
  # The bench's time starts with the station: no zero inherited from elsewhere.
  env -u KESTRELON_SIM_START DISPLAY="$display" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
    XDG_RUNTIME_DIR="$dir/runtime" QT_QPA_PLATFORM=xcb \
    "$build/kestrelontest" --station --quiet --slots "$dir/slots.json" --simulate="$dir/bench.json" >"$dir/app.log" 2>&1 &
  app=$!
  pids+=("$app")
  window=$(DISPLAY="$display" timeout 20 xdotool search --sync --onlyvisible --name "^Станция проверки Kestrelon\$" | head -n1) || {
    echo "the station window did not appear" >&2; cat "$dir/app.log" >&2; return 1; }
  sleep 44
  DISPLAY="$display" import -window root "$dir/shot.png"
  # Small pictures: 64 colours are plenty for flat tiles and text.
  convert "$dir/shot.png" -strip +dither -colors 64 -define png:compression-level=9 "$out/station-$size-$n.png"
  echo "$out/station-$size-$n.png: $(identify -format '%wx%h, %b' "$out/station-$size-$n.png")"
  # The station ends the checks still running (step, power off, record) before it exits.
  # (SIGTERM: without a window manager there is no close button to press.)
  kill -TERM "$app"
  timeout 90 tail --pid="$app" -f /dev/null || { echo "the station did not end" >&2; return 1; }
  kill "$xvfb" 2>/dev/null || true
}

mkdir -p "$out"
for size in $sizes; do
  for n in $units; do
    shot "$size" "$n"
  done
done
[ ! -f "$out/station-1920x1080-4.png" ] || cp "$out/station-1920x1080-4.png" "$out/station.png"
if [ -f "$out/station-1920x1080-8.png" ]; then
  # Deuteranopia (Machado, Oliveira and Fernandes 2009, full severity): the
  # tiles must still tell ГОДЕН from НЕ ГОДЕН by their marks and words.
  convert "$out/station-1920x1080-8.png" -color-matrix \
    "0.367322 0.860646 -0.227968  0.280085 0.672501 0.047413  -0.011820 0.042940 0.968881" \
    -strip +dither -colors 64 -define png:compression-level=9 "$out/station-deuteranopia.png"
  echo "$out/station-deuteranopia.png"
fi
