#!/usr/bin/env bash
# On a real X server (Xvfb): clicks on other steps' buttons while power on
# pauses for 12 s are served after it, each once and in order. Checked on the
# driver trace of the program running on the simulated unit.
#   held_clicks.sh PROGRAM
set -euo pipefail
program=$1
# shellcheck source=../../scripts/xvfb-app.sh
. "$(dirname "$0")/../../scripts/xvfb-app.sh"
start_on_xvfb "$program" --simulate --trace "$work/trace"
sleep 2

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.5; }
click 151 12   # the GSM/GPRS page
click 358 98   # power on: 12 s pause
sleep 1
click 372 130  # PIN status
click 324 226  # registration
click 372 130  # PIN status again
# Power on's pause, then the three steps (about 4 s together).
for _ in $(seq 40); do
  [ "$(grep -c 'AT+CGREG?' "$work/trace" || true)" -ge 1 ] &&
    [ "$(grep -c 'AT+CPIN?' "$work/trace" || true)" -ge 2 ] && break
  sleep 1
done
sleep 2
writes=$(grep -o '"GSMCOMMAND=[0-9]*,AT[^\\]*' "$work/trace" | sed 's/.*,//' | grep -v CMEE | tr '\n' ' ')
expected="AT AT+CPIN? AT+CGREG? AT+CPIN? "
if [ "$writes" != "$expected" ]; then
  echo "modem lines sent: $writes" >&2
  echo "expected:         $expected" >&2
  exit 1
fi
echo "held clicks served in order: $writes"
