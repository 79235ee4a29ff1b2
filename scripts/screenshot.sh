#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's pictures of the main window, the live view and the
# settings dialog, docs/main-window.png, docs/live-view.png and
# docs/settings-dialog.png, on a virtual X server.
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
live=''
view=''
relay1=''
relay2=''
# A run that fails half-way leaves no relay behind.
cleanup() {
  [ -z "$relay1$relay2" ] || kill $relay1 $relay2 2>/dev/null || true
  rm -rf "$dir" "$live" "$view"
}
trap cleanup EXIT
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
# Starts a copy of the program in the folder $1 on two pseudo-terminal
# "adapters" relayed by socat ($1/adapter1 and 2, whose far ends are $1/far1
# and 2), and waits for its window; sets relay1, relay2, copyPid, copyWindow.
start_relayed_copy() {
  local folder="$1"
  socat pty,raw,echo=0,link="$folder/adapter1" pty,raw,echo=0,link="$folder/far1" &
  relay1=$!
  socat pty,raw,echo=0,link="$folder/adapter2" pty,raw,echo=0,link="$folder/far2" &
  relay2=$!
  cp "$build/bin/tamrisk" "$folder/"
  printf '[Connection]\nComm1Port=0\nComm2Port=1\nBaudRate=9\n[Devices]\nCOM1=%s\nCOM2=%s\n' \
    "$folder/adapter1" "$folder/adapter2" >"$folder/Tamrisk.ini"
  for _ in $(seq 50); do
    [ -e "$folder/adapter1" ] && [ -e "$folder/adapter2" ] && [ -e "$folder/far1" ] && [ -e "$folder/far2" ] && break
    sleep 0.1
  done
  "$folder/tamrisk" &
  copyPid=$!
  copyWindow="$(timeout 30 xdotool search --all --sync --onlyvisible --pid "$copyPid" --name '^Tamrisk$' | head -n1)"
  sleep 1
}

# Closes a copy as a user would, with Alt+F4 on its main window $2, and waits
# for the process $1 to go; stops it if it does not.
close_copy() {
  xdotool windowfocus --sync "$2" key --clearmodifiers alt+F4 || true
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$1" 2>/dev/null; then
    echo "tamrisk did not quit; stopping it" >&2
    kill "$1"
  fi
  wait "$1" || true
}

# A second copy for the picture of the main window while capturing, on two
# pseudo-terminal "adapters" relayed by socat; the first one is then unplugged.
live="$(mktemp -d)"
start_relayed_copy "$live"
livePid=$copyPid
liveWindow=$copyWindow
# "Communication" > "Open Port": F10 opens "File", Right moves on, Down to the first item.
xdotool windowfocus --sync "$liveWindow" key --clearmodifiers F10 Right Down Return
sleep 1
kill "$relay1"
sleep 2
mkdir -p docs
import -window "$liveWindow" docs/main-window.png
kill "$relay2" || true
relay1=''
relay2=''
close_copy "$livePid" "$liveWindow"

# A third copy for the picture of the live view: on two fresh relays, with a
# log file (records reach the view as they are written to it), ports open
# and the view open, a Modbus master on port 1 and its slave answering on
# port 2, with a modem's AT commands and answers in between; then the first
# adapter is unplugged and plugged in again.
view="$(mktemp -d)"
start_relayed_copy "$view"
viewPid=$copyPid
viewMain=$copyWindow
# "File" > "Create Log file ...", then the path typed into the file chooser's name.
xdotool windowfocus --sync "$viewMain" key --clearmodifiers F10 Down Return
chooser="$(timeout 30 xdotool search --all --sync --onlyvisible --pid "$viewPid" --name '^Choose file to save log$' | head -n1)"
sleep 1
xdotool windowfocus --sync "$chooser" key --clearmodifiers ctrl+a
xdotool type --delay 20 "$view/capture.log"
# Give the chooser a moment to take the typed path: a Return at once was lost.
sleep 1
xdotool key --clearmodifiers Return
for _ in $(seq 100); do [ -e "$view/capture.log" ] && break; sleep 0.1; done
[ -e "$view/capture.log" ] || { echo "no log file was created" >&2; exit 1; }
sleep 1
# "Communication" > "Open Port", then "Communication" > "Live view...", its last item.
xdotool windowfocus --sync "$viewMain" key --clearmodifiers F10 Right Down Return
sleep 1
xdotool windowfocus --sync "$viewMain" key --clearmodifiers F10 Right Up Return
liveView="$(timeout 30 xdotool search --all --sync --onlyvisible --pid "$viewPid" --name '^Live view$' | head -n1)"
sleep 1

# A Modbus RTU frame: the bytes given in hex, then their CRC, low byte first.
modbus() {
  local crc=0xFFFF byte bit frame=''
  for byte in "$@"; do
    crc=$((crc ^ 0x$byte))
    for bit in 1 2 3 4 5 6 7 8; do
      if ((crc & 1)); then crc=$(((crc >> 1) ^ 0xA001)); else crc=$((crc >> 1)); fi
    done
    frame+="\\x$byte"
  done
  frame+="\\x$(printf %02X $((crc & 0xFF)))\\x$(printf %02X $((crc >> 8)))"
  printf "$frame"
}
# Keep the far ends open, as the devices on the line would.
exec 3>"$view/far1" 4>"$view/far2"
exchange() {
  local temperature=$1 pressure=$2
  modbus 01 03 00 00 00 02 >&3
  sleep 0.03
  modbus 01 03 04 00 "$(printf %02X "$temperature")" 03 "$(printf %02X "$pressure")" >&4
  sleep 0.15
  modbus 01 06 00 10 00 01 >&3
  sleep 0.03
  modbus 01 06 00 10 00 01 >&4
  sleep 0.15
}
# A modem asked for its signal quality and its registration.
modem() {
  printf 'AT+CSQ\r\n' >&3
  sleep 0.05
  printf '\r\n+CSQ: %s,99\r\n\r\nOK\r\n' "$1" >&4
  sleep 0.15
  printf 'AT+CREG?\r\n' >&3
  sleep 0.05
  printf '\r\n+CREG: 0,1\r\n\r\nOK\r\n' >&4
  sleep 0.15
}
exchange 231 232
modem 23
exchange 232 230
modem 24
exchange 233 229
modem 22
exec 3>&- 4>&-
# The first adapter unplugged and plugged in again: the view shows its device
# lost and back, then the traffic goes on.
kill "$relay1"
sleep 1.5
socat pty,raw,echo=0,link="$view/adapter1" pty,raw,echo=0,link="$view/far1" &
relay1=$!
for _ in $(seq 50); do [ -e "$view/far1" ] && break; sleep 0.1; done
sleep 1.5
exec 3>"$view/far1" 4>"$view/far2"
exchange 234 228
modem 23
exec 3>&- 4>&-
# 32 records were fed. The view takes what was logged ten times a second, and
# while records keep coming its table takes new rows every two seconds.
records=0
for _ in $(seq 100); do
  records="$(grep -c '^COM' "$view/capture.log" || true)"
  [ "$records" -ge 32 ] && break
  sleep 0.1
done
[ "$records" -ge 32 ] || echo "the log holds $records records of the 32 fed" >&2
sleep 3
import -window "$liveView" docs/live-view.png
kill "$relay1" "$relay2" || true
relay1=''
relay2=''
close_copy "$viewPid" "$viewMain"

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

close_copy "$pid" "$window"
echo "wrote docs/main-window.png, docs/live-view.png and docs/settings-dialog.png"
