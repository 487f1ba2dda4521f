#!/usr/bin/env bash
# Builds the tool and starts it; with no arguments on the built-in simulated
# unit. Any arguments are passed on (e.g. nothing but a real unit: "--");
# "--station" alone starts the station on the simulated bench of
# scripts/station-bench.json.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kestrelontest
if [ $# -eq 0 ]; then
  set -- --simulate
elif [ "$1" = "--" ]; then
  shift
elif [ "$*" = "--station" ]; then
  # The station on a simulated bench where units come and go.
  set -- --station --simulate=scripts/station-bench.json
fi
exec build/kestrelontest "$@"
