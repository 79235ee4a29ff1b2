#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Tamrisk for 64-bit Windows into build-windows/: cross-compiled with
# MinGW-w64, statically linked, against wxWidgets for MSW (built once per
# version into a cache outside the checkout by scripts/windows-wx.sh). The
# programs land in build-windows/bin/, the portable zip and the installer
# directly in build-windows/; their paths are printed, one a line.
# Installs the packages it needs that are missing (scripts/setup.sh windows).
#
# Usage: scripts/windows.sh [LINUX_BUILD]
# LINUX_BUILD: a Linux build folder whose bin/tamrisk-log the Windows tests
# compare tamrisk-log.exe with (default build-test, which scripts/test.sh
# makes); without one, that program is built in build-windows-native/.
# The tests: xvfb-run -a ctest --test-dir build-windows (under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run >&2
scripts/setup.sh windows >&2
jobs="$(nproc)"

wx_prefix="$(scripts/windows-wx.sh)"

linux_build="${1:-build-test}"
if [ ! -x "$linux_build/bin/tamrisk-log" ]; then
  linux_build=build-windows-native
  cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMRISK_GUI=OFF -DTAMRISK_TESTS=OFF >&2
  cmake --build "$linux_build" -j"$jobs" --target tamrisk-log >&2
fi

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTAMRISK_WERROR=ON -DTAMRISK_GUI=ON \
  -DWX_CONFIG="$wx_prefix/bin/wx-config" \
  -DTAMRISK_LINUX_LOG_TOOL="$PWD/$linux_build/bin/tamrisk-log" >&2
cmake --build build-windows -j"$jobs" >&2
cat build-windows/packages.txt
