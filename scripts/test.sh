#!/usr/bin/env bash
# Installs what is missing, builds everything (benchmarks included) and runs all
# tests: the whole suite under a virtual X server, the Debian package of the
# test build included (made by scripts/package.sh, checked with lintian and
# run unpacked), then the threaded core tests again under ThreadSanitizer,
# then the Windows build and its tests under Wine (scripts/windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs="$(nproc)"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMRISK_WERROR=ON -DTAMRISK_BENCH=ON
cmake --build build-test -j"$jobs"
# Every test binary keeps its settings file in a folder of its own, so the
# tests run in parallel.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build-test --output-on-failure --no-tests=error -j"$jobs"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTAMRISK_WERROR=ON -DTAMRISK_TSAN=ON -DTAMRISK_GUI=OFF
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error -j1

# The threaded capture tests and the live view again, with the main window,
# under ThreadSanitizer. GTK and its libraries are not instrumented: the
# suppressions ignore what they do themselves, not what the program does.
cmake -S . -B build-tsan-gui -DCMAKE_BUILD_TYPE=Debug -DTAMRISK_WERROR=ON -DTAMRISK_TSAN=ON -DTAMRISK_GUI=ON
cmake --build build-tsan-gui -j"$jobs" --target byte_sink_test capture_end_to_end_test conversation_order_test \
  device_return_test live_view_test
# The request-and-answer cases hold stamps to milliseconds, which the
# sanitizer's slowdown does not allow; the order rules still run here.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/sink/tsan-gui.supp" \
  GTEST_FILTER='-AnswerAfter/*' \
  xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build-tsan-gui --output-on-failure --no-tests=error -j1 \
  -R '^(byte_sink_test|capture_end_to_end_test|conversation_order_test|device_return_test|live_view_test)$'

# The Windows build: cross-built with MinGW-w64 (wxWidgets for MSW comes from
# a cache outside the checkout, built on the first run), its tests run under
# Wine, each in a Wine prefix of its own, tamrisk-log.exe compared with this
# build's tamrisk-log.
scripts/windows.sh build-test
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build-windows --output-on-failure --no-tests=error -j"$jobs"
