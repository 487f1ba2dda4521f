#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each one for the given number of seconds (default 60), one after
# another, on a copy of its seed corpus in fuzz/corpus/. Fails when any target
# finds a crash or a broken invariant; the input is kept under
# build-fuzz/runs/<target>/ and the command to replay it is printed.
#
#   scripts/fuzz.sh [seconds-per-target] [target ...]     targets: scan gsm detect profile settings limits report
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(scan gsm detect profile settings limits report)
clang_version=16 # the first Debian clang that compiles the tree's C++20

scripts/setup.sh
packages=(clang-"$clang_version" libclang-rt-"$clang_version"-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

top=$PWD
build=build-fuzz
CC=clang-"$clang_version" CXX=clang++-"$clang_version" \
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRELON_FUZZ=ON \
  -DKESTRELON_TESTS=OFF -DKESTRELON_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

# The largest input each target takes: past it an input reaches no code a
# smaller one does not (a record of every artifact kind fits in 6 KiB; a
# version read is 10 bytes, a reply 127, a listing text 63), and a bigger one
# only costs time and memory.
declare -A max_len=([scan]=1024 [gsm]=2048 [detect]=1024 [profile]=4096 [settings]=1024 [limits]=2048 [report]=6144)

export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# A freed block stays poisoned for the next 16 MiB of frees, several inputs
# of any target: a use after free within an input is still caught, and the memory
# stays flat instead of filling the default 256 MiB quarantine.
export ASAN_OPTIONS="quarantine_size_mb=16"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
symbolizer=$(command -v llvm-symbolizer-"$clang_version" || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

failed=()
passed=0
for t in "${targets[@]}"; do
  run="$build/runs/$t"
  rm -rf "$run"
  mkdir -p "$run/corpus"
  # A copy: the committed seeds never grow from a run.
  cp fuzz/corpus/"$t"/* "$run/corpus/"
  echo "== fuzz_$t: $seconds s"
  # One job in one worker, run from its own directory, where the worker's
  # log (fuzz-0.log) and any crash input land.
  status=0
  (cd "$run" && "$top/$build/fuzz/fuzz_$t" -max_total_time="$seconds" -jobs=1 -timeout=10 -rss_limit_mb=2048 \
    -max_len="${max_len[$t]}" -dict="$top/fuzz/$t.dict" -artifact_prefix=./ -print_final_stats=1 corpus \
    >log 2>&1) || status=$?
  # The worker's own log has its figures: inputs, coverage, memory, the rate.
  worker="$run/fuzz-0.log"
  [ -e "$worker" ] || worker="$run/log"
  if [ "$status" -eq 0 ]; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$worker" | tail -1 || true
    grep -m1 'stat::average_exec_per_sec' "$worker" || true
    # The targets that keep one window say how much heap their inputs kept.
    grep -m1 '^heap kept by inputs' "$worker" || true
    passed=$((passed + 1))
  else
    grep -E '^#[0-9]+[[:space:]]+(DONE|NEW|REDUCE|pulse)' "$worker" | tail -1 || true
    # What broke, then where: the report's head is enough to tell them apart.
    grep -m1 -E 'invariant broken|ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error|what\(\)' "$worker" || true
    for crash in "$run"/crash-* "$run"/leak-* "$run"/timeout-* "$run"/oom-*; do
      [ -e "$crash" ] && echo "   replay: $build/fuzz/fuzz_$t $crash"
    done
    echo "   log: $worker"
    failed+=("$t")
  fi
done

[ ${#failed[@]} -gt 0 ] && echo "targets that found a fault: ${failed[*]}"
echo "fuzz: ${passed} passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
