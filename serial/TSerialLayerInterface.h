// The operating system's serial operations as TSerialPort needs them: open a
// device, get and set its line settings, set its read time-outs, read, close.
// Plain C++ only: no wxWidgets, no system headers, so that the handle can be
// tested against a recording layer as well as against real devices.
#pragma once

#include <cstdint>

// An open device: a file descriptor on Linux; on Windows a HANDLE, held as an
// integer of pointer size so that this header needs no <windows.h>.
// INVALID_SERIAL_HANDLE is -1 on both: Windows' INVALID_HANDLE_VALUE.
#ifdef _WIN32
using TSerialHandle = std::intptr_t;
#else
using TSerialHandle = int;
#endif
constexpr TSerialHandle INVALID_SERIAL_HANDLE = -1;

// Parity codes of TLineSettings::parity. LINE_ in front: <windows.h> has
// PARITY_NONE and the like as macros of its own.
constexpr uint8_t LINE_PARITY_NONE = 0;
constexpr uint8_t LINE_PARITY_ODD = 1;
constexpr uint8_t LINE_PARITY_EVEN = 2;
constexpr uint8_t LINE_PARITY_MARK = 3;
constexpr uint8_t LINE_PARITY_SPACE = 4;

// Stop-bit codes of TLineSettings::stopBits.
constexpr uint8_t STOP_BITS_ONE = 0;
constexpr uint8_t STOP_BITS_ONE_AND_HALF = 1;
constexpr uint8_t STOP_BITS_TWO = 2;

// How the driver drives RTS or DTR (TLineSettings::rtsControl, dtrControl).
constexpr uint8_t LINE_CONTROL_DISABLE = 0;    // held inactive
constexpr uint8_t LINE_CONTROL_ENABLE = 1;     // held active
constexpr uint8_t LINE_CONTROL_HANDSHAKE = 2;  // driven by the driver as its receive-ready signal

// Size of the opaque part of TLineSettings; large enough for the kernel's termios2.
constexpr unsigned LINE_DEVICE_STATE_SIZE = 64;

// The line settings that the handle changes, plus everything else the device
// reported, kept in deviceState. The handle changes only the named fields and
// hands deviceState back untouched, so SetLineSettings keeps every setting that
// the handle does not name.
struct TLineSettings
{
    uint32_t baudRate = 0;       // bits per second
    uint8_t byteSize = 8;        // data bits, 5..8
    uint8_t parity = LINE_PARITY_NONE;
    uint8_t stopBits = STOP_BITS_ONE;
    bool binary = false;         // bytes pass unchanged: no input or output processing
    bool parityCheck = false;    // check received parity
    bool outxCtsFlow = false;    // hold output while CTS is inactive
    bool outxDsrFlow = false;    // hold output while DSR is inactive
    uint8_t rtsControl = LINE_CONTROL_DISABLE;
    uint8_t dtrControl = LINE_CONTROL_DISABLE;
    alignas(8) unsigned char deviceState[LINE_DEVICE_STATE_SIZE] = {};
};

// Time-outs in milliseconds. A read ends when its count is reached, or when
// readTotalTimeoutConstant + readTotalTimeoutMultiplier * count have passed
// since it began (both 0: no total time-out), or when the line stays quiet for
// readIntervalTimeout after a byte (0: no inter-byte time-out). The write
// time-outs are kept for completeness: the program never writes to a port.
struct TSerialTimeouts
{
    uint32_t readIntervalTimeout = 0;
    uint32_t readTotalTimeoutMultiplier = 0;
    uint32_t readTotalTimeoutConstant = 0;
    uint32_t writeTotalTimeoutMultiplier = 0;
    uint32_t writeTotalTimeoutConstant = 0;
};

// Errors on the line, as the driver counts them: bytes lost or damaged before
// the program could read them.
struct TLineErrorCounts
{
    uint32_t overrun = 0;        // the UART's receive register overrun
    uint32_t bufferOverrun = 0;  // the driver's receive buffer overrun
    uint32_t framing = 0;        // a character without its stop bit
    uint32_t parity = 0;         // a character with the wrong parity
    uint32_t breaks = 0;         // the line held at space for longer than a character

    bool operator==(const TLineErrorCounts& o) const
    {
        return overrun == o.overrun && bufferOverrun == o.bufferOverrun && framing == o.framing &&
               parity == o.parity && breaks == o.breaks;
    }
};

// Told by ReadDevice when a read has received its first bytes, on the thread
// of the read, before the read goes on waiting for more. The listener takes
// the chunk's arrival time there, as close to the bytes as the program sees.
// Every layer keeps this contract: the Linux layer is told by poll() that
// bytes are there; the Windows layer splits the read at its first bytes (a
// first ReadFile that returns as soon as anything has arrived, then the rest).
class TReadListener
{
public:
    virtual void OnFirstBytes() = 0;

protected:
    ~TReadListener() = default;
};

// Thread contract: one layer may serve several handles; calls on different
// handles may run on different threads at once. Calls on one handle never
// overlap (the owner of TSerialPort keeps that rule).
class TSerialLayerInterface
{
public:
    virtual ~TSerialLayerInterface() = default;

    // Opens an existing device for reading and writing, exclusively; never
    // creates anything. INVALID_SERIAL_HANDLE on any failure.
    [[nodiscard]] virtual TSerialHandle OpenDevice(const char* path) = 0;
    // Reports all current line settings; false on failure.
    [[nodiscard]] virtual bool GetLineSettings(TSerialHandle handle, TLineSettings* settings) = 0;
    // Applies the settings; false when the device refuses any of them.
    [[nodiscard]] virtual bool SetLineSettings(TSerialHandle handle, const TLineSettings& settings) = 0;
    // Sets the time-outs of later reads; false when they cannot be honoured.
    [[nodiscard]] virtual bool SetTimeouts(TSerialHandle handle, const TSerialTimeouts& timeouts) = 0;
    // Blocks as the time-outs say. True with *bytesRead (0..count) on success,
    // false on failure. `listener`, when set, is told once, as soon as the
    // read has received its first bytes. Bytes that arrived before a failure are reported as a
    // success; a failure with nothing received returns only once the total
    // time-out has passed, like silence, so that callers reading in a loop on a
    // hung-up device do not spin.
    [[nodiscard]] virtual bool ReadDevice(TSerialHandle handle, void* buffer, int32_t count,
                                          int32_t* bytesRead, TReadListener* listener) = 0;
    // The driver's line error counters, counted since it began counting; false
    // where the driver keeps none. Windows reports error flags, not counts: its
    // layer counts each flag it sees once, from the device's open on.
    [[nodiscard]] virtual bool GetLineErrors(TSerialHandle handle, TLineErrorCounts* counts) = 0;
    // Releases the device so that it can be opened again at once.
    virtual void CloseDevice(TSerialHandle handle) = 0;
};

// The layer of the platform the program is built for; the caller owns it.
TSerialLayerInterface* CreatePlatformSerialLayer();
