// SPDX-License-Identifier: GPL-3.0-or-later
// Kept apart from the tests that use <termios.h>: <asm/termbits.h> clashes with it.
#include "PtyTermios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool ReadProgrammedRates(int fd, uint32_t* inputRate, uint32_t* outputRate)
{
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    *inputRate = t.c_ispeed;
    *outputRate = t.c_ospeed;
    return true;
}
