// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux serial layer's seams below the interface: how it reads and
// writes a driver's serial_struct (TIOCGSERIAL, TIOCSSERIAL), so that a test
// can play a driver that accepts the low-latency flag, one that refuses it
// and one that ignores it; and how it asks for the modem status inputs
// (TIOCMGET, TIOCGICOUNT, TIOCMIWAIT), so that a test can play a driver
// whose lines change at given times. Linux only; no wxWidgets.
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

// Does what ioctl(fd, request, arg) does for TIOCMGET (arg: int*),
// TIOCGICOUNT (arg: serial_icounter_struct*) and TIOCMIWAIT (arg: the line
// mask, as an integer): 0, or -1 with errno set. TIOCMIWAIT blocks until a
// line of the mask changes, and must end with EINTR when a signal reaches its
// thread (the layer's CancelModemWait sends one). Called on the modem watch's
// thread, for any of the layer's handles.
using TModemCall = std::function<int(int fd, unsigned long request, void* arg)>;

// ioctl itself.
int SystemModemCall(int fd, unsigned long request, void* arg);

// A Linux layer whose serial_struct requests go through `call` and whose
// modem status requests go through `modem`; the caller owns it.
// CreatePlatformSerialLayer() is this with SystemSerialInfoCall and
// SystemModemCall.
TSerialLayerInterface* CreateLinuxSerialLayer(TSerialInfoCall call, TModemCall modem = &SystemModemCall);
