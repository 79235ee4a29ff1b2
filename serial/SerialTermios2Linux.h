// SPDX-License-Identifier: GPL-3.0-or-later
// Line settings of a Linux terminal device through the kernel's termios2
// interface, which programs any rate, not only those with a B constant.
// Kept apart from the rest of the layer: <asm/termbits.h> clashes with <termios.h>.
#pragma once

#include "serial/TSerialLayerInterface.h"

// Reads the device's settings. deviceState receives its whole termios2 record;
// rtsControl is LINE_CONTROL_HANDSHAKE when hardware flow control is on, and
// LINE_CONTROL_DISABLE otherwise (the caller fills in the modem lines).
bool ReadTermios2Settings(int fd, TLineSettings* settings);

// Applies the named fields of settings on top of its deviceState, then reads the
// device back: false when a value is invalid, the kernel refuses it, or the
// device does not carry it afterwards (a rate more than 3 % off counts as refused).
bool WriteTermios2Settings(int fd, const TLineSettings& settings);
