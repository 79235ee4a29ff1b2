// SPDX-License-Identifier: GPL-3.0-or-later
// termios2 side of the Linux serial layer: rates, frame format and the raw,
// byte-transparent mode, with parity marking where parity is checked. Must
// not include <termios.h> (clashes with asm/termbits.h).
#include "serial/SerialTermios2Linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

static_assert(sizeof(struct termios2) <= LINE_DEVICE_STATE_SIZE,
              "TLineSettings::deviceState must hold a termios2 record");

namespace {

struct TRateCode
{
    uint32_t rate;
    tcflag_t code;
};

// Rates with a constant of their own. Old drivers know only these; every other
// rate goes through BOTHER and c_ospeed.
constexpr TRateCode STANDARD_RATES[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Input processing that would change, drop or add bytes: CR/LF translation,
// stripping the eighth bit, XON/XOFF (which swallows 0x11 and 0x13), dropping
// bad bytes (IGNPAR), break and parity-error marking (PARMRK doubles every
// 0xFF; the layer sets it again, and undoes it, where parity is checked).
constexpr tcflag_t INPUT_PROCESSING =
    IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8;
// Where parity is checked: n_tty turns a byte that came with a parity or
// framing error into a lone 00 unless PARMRK marks it (\377 \0 c), which the
// layer undoes, keeping the byte.
constexpr tcflag_t PARITY_CHECK = INPCK | PARMRK;
// Canonical lines, echo, signal characters and extended characters.
constexpr tcflag_t LOCAL_PROCESSING =
    ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ISIG | IEXTEN | XCASE;

bool GetTermios2(int fd, struct termios2* t)
{
    return ioctl(fd, TCGETS2, t) == 0;
}

uint32_t DecodeRate(const struct termios2& t)
{
    if (t.c_ospeed != 0)
        return t.c_ospeed;
    const tcflag_t code = t.c_cflag & CBAUD;
    for (const TRateCode& r : STANDARD_RATES)
        if (r.code == code)
            return r.rate;
    return 0;
}

tcflag_t SizeFlag(uint8_t byteSize)
{
    switch (byteSize)
    {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

bool ParityFlags(uint8_t parity, tcflag_t* flags)
{
    switch (parity)
    {
    case LINE_PARITY_NONE: *flags = 0; return true;
    case LINE_PARITY_ODD: *flags = PARENB | PARODD; return true;
    case LINE_PARITY_EVEN: *flags = PARENB; return true;
    case LINE_PARITY_MARK: *flags = PARENB | CMSPAR | PARODD; return true;
    case LINE_PARITY_SPACE: *flags = PARENB | CMSPAR; return true;
    default: return false;
    }
}

bool Refuse(int* systemError, int error)
{
    *systemError = error;
    return false;
}

}  // namespace

bool ReadTermios2Settings(int fd, TLineSettings* settings)
{
    struct termios2 t;
    if (!GetTermios2(fd, &t))
        return false;
    std::memset(settings->deviceState, 0, sizeof settings->deviceState);
    std::memcpy(settings->deviceState, &t, sizeof t);

    settings->baudRate = DecodeRate(t);
    switch (t.c_cflag & CSIZE)
    {
    case CS5: settings->byteSize = 5; break;
    case CS6: settings->byteSize = 6; break;
    case CS7: settings->byteSize = 7; break;
    default: settings->byteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB))
        settings->parity = LINE_PARITY_NONE;
    else if (t.c_cflag & CMSPAR)
        settings->parity = (t.c_cflag & PARODD) ? LINE_PARITY_MARK : LINE_PARITY_SPACE;
    else
        settings->parity = (t.c_cflag & PARODD) ? LINE_PARITY_ODD : LINE_PARITY_EVEN;
    // CSTOPB is all termios has: a 16550 makes it 1.5 stop bits with 5 data
    // bits, most USB adapters 2 or refuse; Linux has no request for 1.5.
    settings->stopBits = (t.c_cflag & CSTOPB) ? STOP_BITS_TWO : STOP_BITS_ONE;
    settings->parityCheck = (t.c_iflag & INPCK) != 0;
    // The marking that comes with the parity check is undone by the layer.
    const tcflag_t processing = settings->parityCheck ? INPUT_PROCESSING & ~PARMRK : INPUT_PROCESSING;
    settings->binary = !(t.c_iflag & processing) && !(t.c_lflag & LOCAL_PROCESSING) && !(t.c_oflag & OPOST);
    settings->outxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
    settings->outxDsrFlow = false;  // Linux has no DSR output flow control
    settings->rtsControl = settings->outxCtsFlow ? LINE_CONTROL_HANDSHAKE : LINE_CONTROL_DISABLE;
    settings->dtrControl = LINE_CONTROL_DISABLE;
    return true;
}

bool WriteTermios2Settings(int fd, const TLineSettings& settings, int* systemError)
{
    *systemError = 0;
    // Windows-style non-binary mode would mean cooked input here; a sniffer
    // never wants it, so it counts as a value the device refuses.
    if (!settings.binary || settings.baudRate == 0 || settings.byteSize < 5 || settings.byteSize > 8)
        return false;
    tcflag_t parityFlags = 0;
    if (!ParityFlags(settings.parity, &parityFlags))
        return false;
    // termios has one stop-bit flag: 1.5 cannot be asked for.
    if (settings.stopBits != STOP_BITS_ONE && settings.stopBits != STOP_BITS_TWO)
        return false;

    struct termios2 t;
    std::memcpy(&t, settings.deviceState, sizeof t);

    // Raw: every byte from the line reaches the reader as it came.
    t.c_iflag &= ~INPUT_PROCESSING;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~LOCAL_PROCESSING;
    // Reads never block in the driver; the layer waits in poll() instead.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (settings.parityCheck)
        t.c_iflag |= PARITY_CHECK;
    else
        t.c_iflag &= ~INPCK;

    tcflag_t rateCode = BOTHER;
    for (const TRateCode& r : STANDARD_RATES)
        if (r.rate == settings.baudRate)
            rateCode = r.code;
    // CIBAUD cleared: the input rate follows the output rate.
    t.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= rateCode | SizeFlag(settings.byteSize) | parityFlags;
    t.c_ispeed = settings.baudRate;
    t.c_ospeed = settings.baudRate;
    if (settings.stopBits != STOP_BITS_ONE)
        t.c_cflag |= CSTOPB;
    // One flag does both: hold output while CTS is inactive, drive RTS as receive-ready.
    if (settings.outxCtsFlow || settings.rtsControl == LINE_CONTROL_HANDSHAKE)
        t.c_cflag |= CRTSCTS;
    // Receiver on; no carrier needed, so a line without DCD still delivers data.
    t.c_cflag |= CREAD | CLOCAL;

    if (ioctl(fd, TCSETS2, &t) != 0)
        return Refuse(systemError, errno);

    // The kernel accepts what it can and silently keeps the rest. A rate or
    // frame near the one asked is the driver's answer, which the handle reads
    // back (a pseudo-terminal forces 8 data bits and no parity; a clock comes
    // as near a rate as it divides). The handshake, the receiver and the raw
    // mode are not: without them bytes are held back or changed.
    struct termios2 back;
    if (!GetTermios2(fd, &back))
        return Refuse(systemError, errno);
    const tcflag_t lineMask = CRTSCTS | CREAD | CLOCAL;
    if ((back.c_cflag & lineMask) != (t.c_cflag & lineMask))
        return false;
    if ((back.c_iflag & (INPUT_PROCESSING | INPCK)) != (t.c_iflag & (INPUT_PROCESSING | INPCK)) ||
        (back.c_lflag & LOCAL_PROCESSING) != 0 || (back.c_oflag & OPOST) != 0)
        return false;
    return DecodeRate(back) != 0;
}

bool MarksBadBytes(const TLineSettings& settings)
{
    struct termios2 t;
    std::memcpy(&t, settings.deviceState, sizeof t);
    return (t.c_iflag & PARMRK) != 0;
}
