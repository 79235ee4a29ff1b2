// SPDX-License-Identifier: GPL-3.0-or-later
// The operating system's serial operations as TSerialPort needs them: open a
// device, get and set its line settings, wait for a byte, take what has come,
// close. When a record of bytes begins and ends is decided above the layer,
// once for every system (TSerialPort::Read).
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
    uint32_t baudRate = 0;  // bits per second
    uint8_t byteSize = 8;   // data bits, 5..8
    uint8_t parity = LINE_PARITY_NONE;
    uint8_t stopBits = STOP_BITS_ONE;
    bool binary = false;       // bytes pass unchanged: no input or output processing
    bool parityCheck = false;  // check received parity
    bool outxCtsFlow = false;  // hold output while CTS is inactive
    bool outxDsrFlow = false;  // hold output while DSR is inactive
    uint8_t rtsControl = LINE_CONTROL_DISABLE;
    uint8_t dtrControl = LINE_CONTROL_DISABLE;
    alignas(8) unsigned char deviceState[LINE_DEVICE_STATE_SIZE] = {};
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
        return overrun == o.overrun && bufferOverrun == o.bufferOverrun && framing == o.framing && parity == o.parity &&
               breaks == o.breaks;
    }
};

// The modem status inputs, as bits of TModemStatus::lines.
constexpr uint8_t MODEM_CTS = 0x01;  // clear to send
constexpr uint8_t MODEM_DSR = 0x02;  // data set ready
constexpr uint8_t MODEM_DCD = 0x04;  // data carrier detect
constexpr uint8_t MODEM_RI = 0x08;   // ring indicator
constexpr uint8_t MODEM_LINES[] = {MODEM_CTS, MODEM_DSR, MODEM_DCD, MODEM_RI};

// The modem status inputs at one look: which are on, and, where the driver
// counts them, how many times each has changed since it began counting. A
// count tells of a pulse that came and went between two looks.
struct TModemStatus
{
    uint8_t lines = 0;         // MODEM_* bits of the lines that are on
    bool counted = false;      // the driver counts transitions; changes[] holds them
    uint32_t changes[4] = {};  // per line, in the order of MODEM_LINES

    bool operator==(const TModemStatus& o) const
    {
        return lines == o.lines && counted == o.counted && changes[0] == o.changes[0] && changes[1] == o.changes[1] &&
               changes[2] == o.changes[2] && changes[3] == o.changes[3];
    }
};

// How a wait for a modem line change ended.
enum class TModemWait : uint8_t
{
    Changed,    // a line may have changed: look at the status again
    Cancelled,  // CancelModemWait was called for the handle
    Failed,     // the device has no modem lines to wait for, or failed
};

// Thread contract: one layer may serve several handles; calls on different
// handles may run on different threads at once. Calls on one handle never
// overlap (the owner of TSerialPort keeps that rule), except the modem
// watch's: GetModemStatus and WaitForModemChange of a handle may run on one
// thread of their own (the port's TModemWatch) while reads go on, and
// CancelModemWait on any thread. CloseDevice comes only after the watch has
// ended.
class TSerialLayerInterface
{
public:
    virtual ~TSerialLayerInterface() = default;

    // Opens an existing device for reading and writing, exclusively; never
    // creates anything. INVALID_SERIAL_HANDLE on any failure (LastSystemError
    // says why).
    [[nodiscard]] virtual TSerialHandle OpenDevice(const char* path) = 0;
    // Whether the system can ask any driver for this many stop bits (a
    // STOP_BITS_ value). Asked before the device is opened, so that a frame
    // no driver of the system can be given is refused without touching it.
    [[nodiscard]] virtual bool HasStopBits(uint8_t /*stopBits*/) const { return true; }
    // Reports all current line settings; false on failure.
    [[nodiscard]] virtual bool GetLineSettings(TSerialHandle handle, TLineSettings* settings) = 0;
    // Applies the settings; false when the layer or the driver refuses the
    // request: a value the system cannot express (on Linux 1.5 stop bits), a
    // request the driver turns down, or a rate that reads back as 0. A driver
    // that takes a request and sets something near it (a rate its clock can
    // only come close to, a frame a pseudo-terminal does not have) has not
    // refused it: GetLineSettings afterwards tells what it set. With
    // parityCheck on, the driver checks the received parity, and a byte that
    // arrives with a parity or framing error is still handed on unchanged,
    // never dropped and never replaced.
    [[nodiscard]] virtual bool SetLineSettings(TSerialHandle handle, const TLineSettings& settings) = 0;
    // Waits up to `waitMs` milliseconds (at least 1) for the next byte and
    // takes it into *byte. True with *got set when a byte came, as soon as it
    // came, or with *got clear when the wait passed without one; false when
    // the device failed (hung up, gone).
    [[nodiscard]] virtual bool WaitForByte(TSerialHandle handle, uint32_t waitMs, uint8_t* byte, bool* got) = 0;
    // Takes what has arrived, up to `count` bytes, without waiting. True with
    // *bytesRead (0..count); false when the device failed and nothing was
    // taken.
    [[nodiscard]] virtual bool TakeAvailable(TSerialHandle handle, void* buffer, int32_t count, int32_t* bytesRead) = 0;
    // The driver's line error counters, counted since it began counting; false
    // where the driver keeps none. Windows reports error flags, not counts: its
    // layer counts each flag it sees once, from the device's open on.
    [[nodiscard]] virtual bool GetLineErrors(TSerialHandle handle, TLineErrorCounts* counts) = 0;
    // Asks the driver to hand on received bytes at once instead of gathering
    // them (on Linux the low-latency flag, which takes an FTDI adapter's
    // latency timer from 16 ms to 1 ms). True when the device is in low
    // latency now; false where the driver refuses or ignores the request or
    // the system has none, which leaves the device as usable as before: the
    // answer is only informative. What this changed, CloseDevice puts back.
    [[nodiscard]] virtual bool RequestLowLatency(TSerialHandle handle) = 0;
    // The modem status inputs now; false where the device has none (a
    // pseudo-terminal) or the driver does not report them.
    [[nodiscard]] virtual bool GetModemStatus(TSerialHandle, TModemStatus*) { return false; }
    // Waits, without waking while the lines stand still, until a modem status
    // input may have changed, or until CancelModemWait. Failed at once where
    // the device cannot be waited on.
    [[nodiscard]] virtual TModemWait WaitForModemChange(TSerialHandle) { return TModemWait::Failed; }
    // Any thread: ends the handle's WaitForModemChange in progress, and makes
    // every later one on the handle end at once, until CloseDevice or
    // ResumeModemWaits.
    virtual void CancelModemWait(TSerialHandle) {}
    // Lets the handle's waits wait again after a cancel, for a new watch of
    // the same open device. Called while no wait of the handle runs.
    virtual void ResumeModemWaits(TSerialHandle) {}
    // The number of bytes handed on by WaitForByte and TakeAvailable since the
    // last call that the driver marked as received with a parity or framing
    // error (on Linux a break too, which arrives as a 00 byte marked alike).
    // Called on the reading thread, between reads. 0 where the layer cannot
    // tell which bytes were bad: Windows only raises an error flag.
    [[nodiscard]] virtual uint32_t TakeMarkedCount(TSerialHandle) { return 0; }
    // Why the calling thread's last failed OpenDevice, GetLineSettings or
    // SetLineSettings failed: the system's error code (errno on Linux,
    // GetLastError() on Windows), 0 where the layer refused a value itself or
    // cannot tell. Kept per thread, as the system keeps its own code: a layer
    // that serves handles on several threads answers each about its own
    // calls. Asked right after the failure, before any other call.
    [[nodiscard]] virtual int32_t LastSystemError() const { return 0; }
    // How many received bytes the driver holds for the next reads, without
    // taking them; -1 where it cannot tell.
    [[nodiscard]] virtual int32_t BytesWaiting(TSerialHandle) { return -1; }
    // Puts back what RequestLowLatency changed, then releases the device so
    // that it can be opened again at once.
    virtual void CloseDevice(TSerialHandle handle) = 0;
};

// The layer of the platform the program is built for; the caller owns it.
TSerialLayerInterface* CreatePlatformSerialLayer();
