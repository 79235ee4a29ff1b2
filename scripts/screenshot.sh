#!/usr/bin/env bash
# Takes the README's picture of the main window, docs/main-window.png, on a
# virtual X server. Needs xvfb, xdotool and imagemagick besides the build
# packages (apt-get install xvfb xauth xdotool imagemagick).
# Usage: scripts/screenshot.sh [build-dir]      (default: build-screenshot)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-screenshot}"

if [ -z "${TAMRISK_IN_XVFB:-}" ]; then
  for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
  done
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMRISK_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target tamrisk -j"$(nproc)"
  TAMRISK_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi

# Run a copy, so that its settings file does not land in the build tree.
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$build/bin/tamrisk" "$dir/"
# Two different ports at a common rate, as a user would have them set up.
printf '[Connection]\nComm1Port=0\nComm2Port=1\nBaudRate=9\n' >"$dir/Tamrisk.ini"
"$dir/tamrisk" &
pid=$!

window="$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" --name '^Tamrisk$' | head -n1)"
# The status texts refresh every 100 poll ticks; give the first refresh time to paint.
sleep 2
mkdir -p docs
import -window "$window" docs/main-window.png

# Close it as a user would, with the "&Quit" accelerator, and wait for it to go.
xdotool windowfocus --sync "$window" key --clearmodifiers alt+F4 || true
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "tamrisk did not quit; stopping it" >&2
  kill "$pid"
fi
wait "$pid" || true
echo "wrote docs/main-window.png"
