#!/usr/bin/env bash
# The summary's picture for docs/quality.md: ten days of a line with four stations,
# 500 check records made by the summary benchmark's record maker (the same
# records every time: a fixed seed and first day), a few failing in each way
# (a lamp that stayed red, replies short of a number, a value out of its
# limits) and a few that could not be checked; the page with a first-pass
# yield target of 95 %, in UTC, shot in headless Chromium from its top to the
# units table and saved as docs/screenshots/summary.png. Called by
# scripts/screenshots.sh; BUILD_DIR overrides the build directory (its
# benchmarks are turned on if they are off).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=$root/docs/screenshots
"$root/scripts/setup.sh"
grep -qs '^KESTRELON_BENCH:BOOL=ON$' "$build/CMakeCache.txt" || cmake -S "$root" -B "$build" -DKESTRELON_BENCH=ON
cmake --build "$build" -j"$(nproc)" --target kestrelontest bench_summary

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_summary" --make 500 "$work/records"
(cd "$work" && TZ=UTC XDG_CACHE_HOME="$work/cache" "$build/kestrelontest" --summary records -o page.html --target 95)
# The page names the folder as a station's records would be, not this run's temporary one.
sed -i "s|$work/records|/srv/kestrelon/records|" "$work/page.html"

# A profile of its own: nothing from another run or user. The window is the
# page's width (186 mm and a margin) and tall enough for both measurements.
timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$work/profile" --hide-scrollbars \
  --window-size=760,2950 --screenshot="$work/shot.png" "file://$work/page.html" >"$work/chromium.log" 2>&1 || {
  cat "$work/chromium.log" >&2; exit 1; }
mkdir -p "$out"
# Flat charts and text: 128 colours are plenty.
convert "$work/shot.png" -strip +dither -colors 128 -define png:compression-level=9 "$out/summary.png"
echo "$out/summary.png: $(identify -format '%wx%h, %b' "$out/summary.png")"
