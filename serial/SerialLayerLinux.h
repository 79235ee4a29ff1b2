// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux serial layer's one seam below the interface: how it reads and
// writes a driver's serial_struct (TIOCGSERIAL, TIOCSSERIAL), so that a test
// can play a driver that accepts the low-latency flag, one that refuses it
// and one that ignores it. Linux only; no wxWidgets.
#pragma once

#include <linux/serial.h>

#include <functional>

#include "serial/TSerialLayerInterface.h"

// Does what ioctl(fd, request, info) does for TIOCGSERIAL and TIOCSSERIAL:
// 0, or -1 with errno set. Called on the thread of the layer call it serves,
// for any of the layer's handles, so it must be safe to call from several
// threads at once.
using TSerialInfoCall = std::function<int(int fd, unsigned long request, serial_struct* info)>;

// ioctl itself.
int SystemSerialInfoCall(int fd, unsigned long request, serial_struct* info);

// A Linux layer whose serial_struct requests go through `call`; the caller
// owns it. CreatePlatformSerialLayer() is this with SystemSerialInfoCall.
TSerialLayerInterface* CreateLinuxSerialLayer(TSerialInfoCall call);
