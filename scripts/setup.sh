#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages Tamrisk needs that are missing.
# Usage: scripts/setup.sh run|test
set -euo pipefail

packages=(g++ cmake make pkg-config libwxgtk3.2-dev)
if [ "${1:-run}" = test ]; then
  # tshark and python3 read what tamrisk-log writes; xxd is its speed baseline.
  packages+=(libgtest-dev libbenchmark-dev xvfb xauth x11-utils libx11-dev socat tshark python3 xxd)
fi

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
