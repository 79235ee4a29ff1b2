#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package tamrisk_<version>_<arch>.deb with CPack and prints
# its path. Installs what is missing (the build packages, dpkg-dev and file).
# Usage: scripts/package.sh [build-dir]      (default: build-package in the repository)
# A new build folder is configured as a release build without tests; one
# that is already configured keeps its options (the package test passes its
# own build folder).
set -euo pipefail
build=build-package
if [ $# -ge 1 ]; then
  build="$(realpath -m -- "$1")"
fi
cd "$(dirname "$0")/.."

# Only the package's path goes to standard output, for deb="$(scripts/package.sh)".
{
  scripts/setup.sh package
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAMRISK_TESTS=OFF
  fi
  cmake --build "$build" -j"$(nproc)"
  rm -f "$build"/tamrisk_*.deb
  (cd "$build" && cpack --config CPackConfig.cmake)
} >&2
ls "$build"/tamrisk_*.deb
