#!/usr/bin/env bash
# Builds the tool and runs the whole test suite twice: in the normal build and
# in the AddressSanitizer + UndefinedBehaviorSanitizer build; then the suites
# that use the reader thread under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTRELON_SANITIZE=ON -DKESTRELON_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

# The suites whose threads meet, under ThreadSanitizer: those whose window or
# program hands reads to the reader thread (in the suite, or in the programs
# it runs: the station's checks, the command line's), and the station's, whose
# process watchers and timers meet its checks. Qt itself is not built with it:
# tests/tsan.supp leaves its libraries' own calls into the sanitizer out, not
# any access of ours.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRELON_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
threaded=(tst_eventgate tst_lifecycle tst_link tst_check tst_shell tst_commandline tst_station)
cmake --build build-tsan -j"$jobs" --target kestrelontest "${threaded[@]}"
# die_after_fork=0: a process started from a suite whose threads are running
# (the station's checks) runs Qt's own code between its fork and its exec.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/tests/tsan.supp"
ctest --test-dir build-tsan --output-on-failure -j"$jobs" -R "^($(IFS='|'; echo "${threaded[*]}"))\$"
