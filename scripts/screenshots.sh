#!/usr/bin/env bash
# Screenshots of the three pages of the main window, running on the simulated
# unit in a virtual X server, saved to docs/screenshots/ cropped to the window;
# the first page again while the test runs; then a walk through every GSM step (about a minute: the steps' own pauses),
# shot before and after power off; then the station window's and the summary's
# pictures (scripts/screenshot-station.sh, scripts/screenshot-summary.sh).
# Needs what scripts/setup.sh installs. BUILD_DIR overrides the build
# directory (default: build/).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=$root/docs/screenshots

# Tab centres in window coordinates; the window has a fixed layout and font.
declare -A tabs=([inputs-outputs]="55 12" [gsm]="151 12" [about]="240 12")
pages=(inputs-outputs gsm about)

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build"
cmake --build "$build" -j"$(nproc)" --target kestrelontest

# shellcheck source=scripts/xvfb-app.sh
. "$root/scripts/xvfb-app.sh"
start_on_xvfb "$build/kestrelontest" --simulate
# Let start-up detection of the simulated unit finish and the window settle.
sleep 3

mkdir -p "$out"
previous=""
for page in "${pages[@]}"; do
  read -r x y <<<"${tabs[$page]}"
  xdotool mousemove --window "$window" "$x" "$y" click 1
  # Park the pointer away from the links so that none is shown hovered.
  xdotool mousemove --window "$window" 780 445
  sleep 1
  import -window "$window" "$out/$page.png"
  if [ -n "$previous" ] && compare -metric AE "$previous" "$out/$page.png" null: 2>/dev/null; then
    echo "clicking the tab of $page did not change the page" >&2
    exit 1
  fi
  previous=$out/$page.png
  echo "$out/$page.png: $(identify -format '%wx%h' "$out/$page.png")"
done

# The first page while the test runs: "Старт" pressed, output 1 switched on
# from its lamp, then a few seconds of polling.
xdotool mousemove --window "$window" 55 12 click 1
sleep 1
xdotool mousemove --window "$window" 678 62 click 1
xdotool mousemove --window "$window" 556 225 click 1
xdotool mousemove --window "$window" 780 445
sleep 3
import -window "$window" "$out/inputs-outputs-running.png"
if compare -metric AE "$out/inputs-outputs.png" "$out/inputs-outputs-running.png" null: 2>/dev/null; then
  echo "the first page did not change while the test ran" >&2
  exit 1
fi
echo "$out/inputs-outputs-running.png: $(identify -format '%wx%h' "$out/inputs-outputs-running.png")"

# The GSM page: every step from power on to the SMS command, then power off.
# Button centres in window coordinates (page origin 3, 26 under the tabs).
xdotool mousemove --window "$window" 151 12 click 1
sleep 1
# A number to call: the field "Номер" starts empty.
xdotool mousemove --window "$window" 138 384 click 1
xdotool type --delay 50 "+79001234567"
declare -A buttons=([1]="358 98" [2]="372 130" [3]="372 162" [4]="358 194" [5]="324 226"
  [6]="316 258" [7]="342 290" [8]="316 322" [9]="340 354" [10]="316 386" [11]="336 418"
  [13]="358 66")
for step in 1 2 3 4 5 6 7 8 9 10 11; do
  read -r x y <<<"${buttons[$step]}"
  xdotool mousemove --window "$window" "$x" "$y" click 1
  # A step holds the window until its pauses are over; the next click waits.
  sleep 1
done
xdotool mousemove --window "$window" 780 445
# Clicks made during a step are served after it; wait for the last one.
sleep 60
import -window "$window" "$out/gsm-walk.png"
echo "$out/gsm-walk.png: $(identify -format '%wx%h' "$out/gsm-walk.png")"
read -r x y <<<"${buttons[13]}"
xdotool mousemove --window "$window" "$x" "$y" click 1
xdotool mousemove --window "$window" 780 445
sleep 6
import -window "$window" "$out/gsm-off.png"
echo "$out/gsm-off.png: $(identify -format '%wx%h' "$out/gsm-off.png")"

# --- The station window (kept in its own script) -----------------------------
BUILD_DIR=$build "$root/scripts/screenshot-station.sh"
# --- end of the station window -----------------------------------------------

# The summary over ten days of made records (its own script too).
BUILD_DIR=$build "$root/scripts/screenshot-summary.sh"
