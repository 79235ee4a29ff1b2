#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, checks the format of the changed files, builds
# everything (benchmarks included) and runs all tests: the whole suite under
# a virtual X server, the Debian package of the test build included (made by
# scripts/package.sh, checked with lintian and run unpacked), then the
# threaded core tests again under ThreadSanitizer, and the core and log-tool
# tests under AddressSanitizer and UndefinedBehaviorSanitizer. Every build
# replays the inputs kept from fuzzing (tests/fuzz/); scripts/fuzz.sh runs the
# fuzzers themselves. Last come the
# Windows build and its tests under Wine (scripts/windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage says how long it took, so that a slow run shows where.
stage_began=$SECONDS
stage_done() {
  echo "test.sh: $1 took $((SECONDS - stage_began)) s (the run so far: $SECONDS s)"
  stage_began=$SECONDS
}
scripts/setup.sh test
jobs="$(nproc)"
# ccache keeps what was compiled across runs and across clones of the
# repository (CI builds a fresh clone each time): paths below the checkout
# count relative to it, and the build folder's own path is not hashed.
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
# The C++ files this change touches, as .clang-format says; every build
# checks the includes against the layers (target layer_check).
scripts/check-format.sh
stage_done "setup and the format check"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMRISK_WERROR=ON -DTAMRISK_BENCH=ON
cmake --build build-test -j"$jobs"
stage_done "the build"
# Every test binary keeps its settings file in a folder of its own, so the
# tests run in parallel.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build-test --output-on-failure --no-tests=error -j"$jobs"
stage_done "the tests"

# One ThreadSanitizer build serves two runs: the core tests, and the main
# window's capture tests and the live view, which drive the engine's threads
# from the window. It builds those tests and what they run, not the rest of
# the window's tests.
window_tsan_tests="window_capture_test capture_end_to_end_test device_return_test live_view_test"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTAMRISK_WERROR=ON -DTAMRISK_TSAN=ON -DTAMRISK_GUI=ON
# shellcheck disable=SC2086 # the test targets, one word each
cmake --build build-tsan -j"$jobs" --target core_tests $window_tsan_tests
stage_done "the ThreadSanitizer build"
# The long tests stay out of the sanitizer runs: 4 GiB through the log writer
# (label long) and 4.3 GB through tamrisk-log (LargeLog), minutes each there.
# So do tshark's runs of a tamrisk-extcap that refuses its options: slowed
# down by a sanitizer, it fails after tshark's dumpcap has begun to wait for
# the FIFO, which then waits for good and tshark never reports the error.
sanitizer_filter='-LargeLog.*:ExtcapProgram.BadOptionsGiveWiresharksErrorForm'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" GTEST_FILTER="$sanitizer_filter" \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error -j1 -L core -LE long
stage_done "the core tests under ThreadSanitizer"

# GTK and its libraries are not instrumented: the suppressions ignore what
# they do themselves, not what the program does.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/window/tsan-gui.supp" \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error -j1 -R "^(${window_tsan_tests// /|})\$"
stage_done "the window's tests under ThreadSanitizer"

# The core and log-tool tests (no GUI) under AddressSanitizer and
# UndefinedBehaviorSanitizer, built by clang like the fuzz targets: a memory
# error, a leak or undefined behaviour fails the test that caused it. The kept
# fuzz inputs are replayed here too.
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMRISK_WERROR=ON \
  -DTAMRISK_ASAN=ON -DTAMRISK_GUI=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 GTEST_FILTER="$sanitizer_filter" \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$jobs" -LE long
stage_done "the tests under AddressSanitizer, with their build"

# The Windows build: cross-built with MinGW-w64 (wxWidgets for MSW comes from
# a cache outside the checkout, built on the first run), its tests run under
# Wine, each in a Wine prefix of its own, tamrisk-log.exe compared with this
# build's tamrisk-log.
scripts/windows.sh build-test
stage_done "the Windows build"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build-windows --output-on-failure --no-tests=error -j"$jobs"
stage_done "the Windows tests under Wine"
