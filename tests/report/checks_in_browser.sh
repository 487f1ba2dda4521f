#!/bin/sh
# Reports of a passing and a failing check of the simulated unit, as a browser
# shows them: each check runs as a technician would run it, its record is
# rendered with --report, and headless Chromium must show the verdict.
#
#   checks_in_browser.sh KESTRELONTEST OUTDIR
set -u
program=$1 out=$2
here=$(dirname "$0")
mkdir -p "$out" || exit 1

"$program" --check --simulate --record "$out/pass.jsonl" >"$out/pass.txt" 2>&1
status=$?
[ $status -eq 0 ] || { echo "FAIL: the passing check exited $status: $(tail -n 3 "$out/pass.txt")"; exit 1; }

# A supply limit the simulated unit's ~12 V breaks: the check goes straight to power off.
printf '%s\n' '{"phases": [{"seconds": 3, "limits": {"supply": {"min": 9.0, "max": 11.0}}}]}' >"$out/fail-limits.json"
"$program" --check --simulate --limits "$out/fail-limits.json" --record "$out/fail.jsonl" >"$out/fail.txt" 2>&1
status=$?
[ $status -eq 1 ] || { echo "FAIL: the failing check exited $status: $(tail -n 3 "$out/fail.txt")"; exit 1; }

"$here/chromium_report.sh" "$program" "$out/pass.jsonl" PASS "$out/report-pass.png" || exit 1
"$here/chromium_report.sh" "$program" "$out/fail.jsonl" FAIL "$out/report-fail.png" || exit 1
echo "OK: PASS and FAIL reports shown by Chromium: $out/report-pass.png, $out/report-fail.png"
