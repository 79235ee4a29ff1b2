// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a terminal's programmed rates straight from the kernel (termios2),
// independently of the serial layer under test.
#pragma once

#include <cstdint>

// False when the device does not answer.
bool ReadProgrammedRates(int fd, uint32_t* inputRate, uint32_t* outputRate);
