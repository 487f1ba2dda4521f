#!/usr/bin/env bash
# The station window's picture for the README: the simulated bench of
# scripts/station-bench.json in a virtual X server, shot 44 s in, when its
# four tiles show every state: 12345 passed, 12346 failed (its supply is too
# low), 12347 could not be checked (pulled out in the middle of its check),
# 12348 in progress (plugged in at 24 s). Saved to
# docs/screenshots/station.png cropped to the window. Called by
# scripts/screenshots.sh; BUILD_DIR overrides the build directory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=$root/docs/screenshots
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build"
cmake --build "$build" -j"$(nproc)" --target kestrelontest

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
stop() {
  for pid in $app_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY
mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
# The bench's time starts with the station: no zero inherited from elsewhere.
env -u KESTRELON_SIM_START XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
  "$build/kestrelontest" --station --simulate="$root/scripts/station-bench.json" >"$work/app.log" 2>&1 &
app_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name "^Станция проверки Kestrelon\$" | head -n1) || {
  echo "the station window did not appear" >&2; cat "$work/app.log" >&2; exit 1; }
sleep 44
mkdir -p "$out"
import -window "$window" "$out/station.png"
echo "$out/station.png: $(identify -format '%wx%h' "$out/station.png")"
# The station ends the check still running (step, power off, record) before it exits.
# (SIGTERM: without a window manager there is no close button to press.)
kill -TERM "$app_pid"
timeout 60 tail --pid="$app_pid" -f /dev/null || { echo "the station did not end" >&2; exit 1; }
app_pid=""
