#!/usr/bin/env bash
# Takes the README's pictures of the main window and the settings dialog,
# docs/main-window.png and docs/settings-dialog.png, on a virtual X server.
# Needs xvfb, xdotool, imagemagick and socat besides the build packages
# (apt-get install xvfb xauth xdotool imagemagick socat).
# Usage: scripts/screenshot.sh [build-dir]      (default: build-screenshot)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-screenshot}"

if [ -z "${TAMRISK_IN_XVFB:-}" ]; then
  for tool in xvfb-run xdotool import socat; do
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
# Two different ports at a common rate on two USB adapters, as a user would
# have them set up.
cat >"$dir/Tamrisk.ini" <<'EOF'
[Connection]
Comm1Port=0
Comm2Port=1
BaudRate=9
[Devices]
COM1=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XQ2-if00-port0
COM2=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3XR7-if00-port0
EOF
# A second copy for the picture of the main window while capturing, on two
# pseudo-terminal "adapters" relayed by socat; the first one is then unplugged.
live="$(mktemp -d)"
trap 'rm -rf "$dir" "$live"' EXIT
socat pty,raw,echo=0,link="$live/adapter1" pty,raw,echo=0,link="$live/far1" &
relay1=$!
socat pty,raw,echo=0,link="$live/adapter2" pty,raw,echo=0,link="$live/far2" &
relay2=$!
cp "$build/bin/tamrisk" "$live/"
printf '[Connection]\nComm1Port=0\nComm2Port=1\nBaudRate=9\n[Devices]\nCOM1=%s\nCOM2=%s\n' \
  "$live/adapter1" "$live/adapter2" >"$live/Tamrisk.ini"
for _ in $(seq 50); do [ -e "$live/adapter1" ] && [ -e "$live/adapter2" ] && break; sleep 0.1; done
"$live/tamrisk" &
livePid=$!
liveWindow="$(timeout 30 xdotool search --all --sync --onlyvisible --pid "$livePid" --name '^Tamrisk$' | head -n1)"
sleep 1
# "Communication" > "Open Port": F10 opens "File", Right moves on, Down to the first item.
xdotool windowfocus --sync "$liveWindow" key --clearmodifiers F10 Right Down Return
sleep 1
kill "$relay1"
sleep 2
mkdir -p docs
import -window "$liveWindow" docs/main-window.png
kill "$relay2" || true
xdotool windowfocus --sync "$liveWindow" key --clearmodifiers alt+F4 || true
for _ in $(seq 100); do
  kill -0 "$livePid" 2>/dev/null || break
  sleep 0.1
done
kill "$livePid" 2>/dev/null || true
wait "$livePid" || true

"$dir/tamrisk" &
pid=$!

window="$(timeout 30 xdotool search --all --sync --onlyvisible --pid "$pid" --name '^Tamrisk$' | head -n1)"
# The status texts refresh every 100 poll ticks; give the first refresh time to paint.
sleep 2

# The settings dialog, opened through the menu bar as a user would: F10 opens
# "File", Right moves to "Communication", Up wraps to its last item ("Live
# view..."), Up again is "Com port settings...".
xdotool windowfocus --sync "$window" key --clearmodifiers F10 Right Up Up Return
dialog="$(timeout 30 xdotool search --all --sync --onlyvisible --pid "$pid" --name '^Communications settings$' | head -n1)"
sleep 1
import -window "$dialog" docs/settings-dialog.png
xdotool windowfocus --sync "$dialog" key --clearmodifiers Escape || true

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
echo "wrote docs/main-window.png and docs/settings-dialog.png"
