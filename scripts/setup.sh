#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian/Ubuntu packages Tamrisk needs that are missing.
# Usage: scripts/setup.sh run|package|test|fuzz|windows
set -euo pipefail

packages=(g++ cmake make pkg-config libwxgtk3.2-dev libudev-dev)
# The .deb: dpkg-shlibdeps finds its dependencies, with file's help.
package_tools=(dpkg-dev file)
# The package checks: Debian's package, desktop entry and AppStream checkers;
# tshark and python3 read what tamrisk-log writes, xxd is its speed baseline;
# the live view's accessibility test: a D-Bus session, the accessibility bus
# and a screen reader's library for Python; strace watches tamrisk-log
# flush its files to the disk before and after their rename; clang-format
# checks the files a change touches (scripts/check-format.sh); an OpenSSH
# server (and its ssh-keygen), which a test starts for tshark's sshdump to
# reach tamrisk-capture through; ccache, which keeps the test builds'
# objects from one run to the next.
test_tools=(ccache libgtest-dev libbenchmark-dev xvfb xauth x11-utils libx11-dev socat
            "${package_tools[@]}" lintian desktop-file-utils appstream tshark python3 xxd
            dbus at-spi2-core python3-pyatspi strace clang-format openssh-server)
# clang and libFuzzer: the AddressSanitizer build of the tests (scripts/test.sh)
# and the fuzz targets (scripts/fuzz.sh), whose seeds the tests make.
fuzz_tools=(clang libfuzzer-14-dev)
case "${1:-run}" in
  run) ;;
  package) packages+=("${package_tools[@]}") ;;
  test|fuzz) packages+=("${test_tools[@]}" "${fuzz_tools[@]}") ;;
  # The Windows build (scripts/windows.sh): MinGW-w64's posix-thread
  # compilers and zlib, dpkg-dev to unpack wxWidgets' source package,
  # GoogleTest's sources, NSIS for the installer; for its tests Wine (the
  # wine wrappers and the 64-bit loader), Xvfb, python3 and icoutils, which
  # reads the programs' icon and version back.
  windows) packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev googletest nsis
                      wine wine64 xvfb xauth python3 python3-xlib icoutils) ;;
  *) echo "usage: $0 run|package|test|fuzz|windows" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
