// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a terminal's programmed rates and line flags straight from the kernel
// (termios2), independently of the serial layer under test. Asked on a pty's
// master, the kernel answers with the slave's settings.
#pragma once

#include <cstdint>

// False when the device does not answer.
bool ReadProgrammedRates(int fd, uint32_t* inputRate, uint32_t* outputRate);

// The flags of the frame and of the parity check, as the kernel holds them.
struct TProgrammedLine
{
    uint32_t inputRate = 0;
    uint32_t outputRate = 0;
    unsigned dataBits = 0;     // from CSIZE
    bool parityBit = false;    // PARENB
    bool twoStopBits = false;  // CSTOPB
    bool parityCheck = false;  // INPCK
    bool parityMarks = false;  // PARMRK
    bool ignoreBad = false;    // IGNPAR
    bool otherRate = false;    // BOTHER: a rate without a constant of its own
};

// False when the device does not answer.
bool ReadProgrammedLine(int fd, TProgrammedLine* line);

// Switches the kernel's parity marking (PARMRK) of the terminal on or off,
// leaving everything else; false when the device does not answer.
bool SetParityMarking(int fd, bool on);
