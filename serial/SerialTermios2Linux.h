// SPDX-License-Identifier: GPL-3.0-or-later
// Line settings of a Linux terminal device through the kernel's termios2
// interface, which programs any rate, not only those with a B constant.
// Kept apart from the rest of the layer: <asm/termbits.h> clashes with <termios.h>.
#pragma once

#include "serial/TSerialLayerInterface.h"

// Reads the device's settings. deviceState receives its whole termios2 record;
// rtsControl is LINE_CONTROL_HANDSHAKE when hardware flow control is on, and
// LINE_CONTROL_DISABLE otherwise (the caller fills in the modem lines). False,
// with errno set, when the device does not answer.
bool ReadTermios2Settings(int fd, TLineSettings* settings);

// Applies the named fields of settings on top of its deviceState, with
// INPCK and PARMRK where parityCheck is on, then reads the device back. False
// when a value is one termios cannot express (1.5 stop bits among them), the
// kernel refuses the request, the rate reads back as 0, or the handshake or
// the raw mode did not hold; *systemError is then errno where a call failed,
// 0 otherwise. A rate or frame the driver set near the one asked is no
// refusal: the caller reads back what it set.
bool WriteTermios2Settings(int fd, const TLineSettings& settings, int* systemError);

// Whether the device state of `settings`, as ReadTermios2Settings read it,
// has the kernel mark bad bytes (PARMRK): the bytes that came before new
// settings are then marked already.
bool MarksBadBytes(const TLineSettings& settings);
