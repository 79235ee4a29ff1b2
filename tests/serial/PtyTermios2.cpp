// SPDX-License-Identifier: GPL-3.0-or-later
// Kept apart from the tests that use <termios.h>: <asm/termbits.h> clashes with it.
#include "PtyTermios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

// Each function fetches the terminal's settings with TCGETS2 and writes to its outputs only after
// that succeeds, so a failed call leaves them untouched. The two readers copy and decode the
// struct; SetParityMarking writes it back with one input flag changed.
bool ReadProgrammedRates(int fd, uint32_t* inputRate, uint32_t* outputRate)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    *inputRate = t.c_ispeed;
    *outputRate = t.c_ospeed;
    return true;
}

bool ReadProgrammedLine(int fd, TProgrammedLine* line)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    line->inputRate = t.c_ispeed;
    line->outputRate = t.c_ospeed;
    switch (t.c_cflag & CSIZE)
    {
    case CS5: line->dataBits = 5; break;
    case CS6: line->dataBits = 6; break;
    case CS7: line->dataBits = 7; break;
    default: line->dataBits = 8; break;
    }
    line->parityBit = (t.c_cflag & PARENB) != 0;
    line->twoStopBits = (t.c_cflag & CSTOPB) != 0;
    line->parityCheck = (t.c_iflag & INPCK) != 0;
    line->parityMarks = (t.c_iflag & PARMRK) != 0;
    line->ignoreBad = (t.c_iflag & IGNPAR) != 0;
    // BOTHER is one value of the CBAUD field, not a flag of its own, so the whole field is
    // compared; B9600 gives false.
    line->otherRate = (t.c_cflag & CBAUD) == BOTHER;
    return true;
}

bool SetParityMarking(int fd, bool on)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    if (on)
        t.c_iflag |= PARMRK;
    else
        t.c_iflag &= ~PARMRK;
    return ioctl(fd, TCSETS2, &t) == 0;
}
