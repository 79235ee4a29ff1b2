// SPDX-License-Identifier: GPL-3.0-or-later
// The serial layer on Windows: COM devices through CreateFileA, the DCB,
// COMMTIMEOUTS, ReadFile and ClearCommError. No wxWidgets here.
//
// The Windows behaviours this layer relies on:
// - Exclusive open. CreateFileA with no sharing (dwShareMode 0) and
//   OPEN_EXISTING: a COM device is exclusive by nature, a second opener gets
//   ERROR_ACCESS_DENIED (or ERROR_SHARING_VIOLATION), and nothing is ever
//   created. Names from COM10 on need the "\\.\" prefix (the table gives it);
//   anything that GetCommState refuses is no serial device and is closed again.
// - Line settings. GetCommState/SetCommState on the DCB, which is kept whole in
//   TLineSettings::deviceState: only the fields the handle names change. The
//   DCB's codes for parity, stop bits and the RTS and DTR controls are the
//   interface's own. fRtsControl/fDtrControl DISABLE hold the line low: the
//   program never drives it. For byte transparency the driver must neither
//   drop NUL bytes (fNull), replace bad bytes (fErrorChar), obey XON/XOFF
//   (fInX, fOutX), drop bytes while DSR is low (fDsrSensitivity), nor stop
//   every read after a line error until ClearCommError (fAbortOnError).
//   fParity follows the parity check: with fErrorChar off a byte with a
//   parity error is handed on unchanged, and only ClearCommError's
//   CE_RXPARITY tells that one came, not which. Any rate goes into
//   DCB.BaudRate, and ONE5STOPBITS is there for 1.5 stop bits; a driver that
//   cannot do what it is asked fails SetCommState (ERROR_INVALID_PARAMETER),
//   or sets what it can, which the handle reads back (GetCommState). Only
//   the failure, or a rate that reads back as 0, is a refusal.
// - Reads. Two documented modes of COMMTIMEOUTS: a wait is ReadFile for one
//   byte with only a total time-out (ReadIntervalTimeout 0,
//   ReadTotalTimeoutConstant the wait), which returns as soon as a byte has
//   come or when the wait is over; a take is ReadIntervalTimeout MAXDWORD
//   with both totals 0, which returns at once with whatever the driver holds.
//   The driver's own ReadIntervalTimeout cannot end records: its timer starts
//   only with the first byte a ReadFile receives. (Nor can the "MAXDWORD,
//   MAXDWORD, constant" mode that returns at the first byte: Wine waits out
//   its constant.) The handle is opened without FILE_FLAG_OVERLAPPED: every
//   call blocks.
// - Timer resolution. The handle sleeps between its takes for fractions of
//   the record gap (a millisecond or two); Windows' default timer tick of
//   15.6 ms would stretch every such sleep to a tick. While a device is open
//   the layer asks for 1 ms (timeBeginPeriod), and gives it back on close.
// - A device that goes away (a USB adapter unplugged) fails ReadFile, with
//   ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_DEVICE_REMOVED,
//   ERROR_GEN_FAILURE or ERROR_OPERATION_ABORTED depending on the driver, and
//   fails ClearCommError too; a read that received nothing asks ClearCommError
//   before it reports silence, which also catches a device that answers reads
//   with nothing (Wine on a hung-up terminal). A failed ReadFile after which
//   ClearCommError works and reports a line error is not the device going
//   away (a driver that aborts on errors despite fAbortOnError): the error is
//   counted and the read goes on. Every other failure fails the wait or the
//   take.
// - Line errors. ClearCommError reports error flags (CE_OVERRUN, CE_RXOVER,
//   CE_FRAME, CE_RXPARITY, CE_BREAK) and clears them; the layer counts each
//   flag once per call, from the open on, so that the handle sees counters
//   that only rise, as on Linux.
// - Low latency. Windows has no request for it: FTDI's driver takes its
//   latency timer from the port's "Latency Timer (msec)" setting in Device
//   Manager (Port Settings, Advanced), which the user sets once.
// - Modem status inputs. GetCommModemStatus gives the states; Windows counts
//   no transitions. WaitCommEvent would need the handle opened overlapped,
//   which every read here would then have to follow, so a wait is a look
//   every MODEM_LOOK instead, which ends at once when the handle's cancel
//   event is set. A pulse shorter than the look goes unseen.
#include "serial/TSerialLayerInterface.h"
#include "serial/TSerialPort.h"

#include <windows.h>

// After windows.h, whose types it uses.
#include <timeapi.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

static_assert(sizeof(DCB) <= LINE_DEVICE_STATE_SIZE, "the DCB must fit the opaque device state");
static_assert(sizeof(TSerialHandle) == sizeof(HANDLE), "a handle must fit TSerialHandle");
static_assert(NOPARITY == LINE_PARITY_NONE && ODDPARITY == LINE_PARITY_ODD && EVENPARITY == LINE_PARITY_EVEN &&
                  MARKPARITY == LINE_PARITY_MARK && SPACEPARITY == LINE_PARITY_SPACE,
              "the DCB's parity codes are the interface's");
static_assert(ONESTOPBIT == STOP_BITS_ONE && ONE5STOPBITS == STOP_BITS_ONE_AND_HALF && TWOSTOPBITS == STOP_BITS_TWO,
              "the DCB's stop-bit codes are the interface's");
static_assert(RTS_CONTROL_DISABLE == LINE_CONTROL_DISABLE && RTS_CONTROL_ENABLE == LINE_CONTROL_ENABLE &&
                  RTS_CONTROL_HANDSHAKE == LINE_CONTROL_HANDSHAKE && DTR_CONTROL_DISABLE == LINE_CONTROL_DISABLE &&
                  DTR_CONTROL_ENABLE == LINE_CONTROL_ENABLE && DTR_CONTROL_HANDSHAKE == LINE_CONTROL_HANDSHAKE,
              "the DCB's RTS and DTR codes are the interface's");

HANDLE ToHandle(TSerialHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// Why the thread's last failed open or line-settings call failed, for
// LastSystemError. Per thread, as GetLastError is; kept apart from it
// because the clean-up after a failure (CloseHandle) may change it.
thread_local int32_t gLastError = 0;

TSerialHandle RefuseOpen(DWORD error)
{
    gLastError = static_cast<int32_t>(error);
    return INVALID_SERIAL_HANDLE;
}

bool Refuse(DWORD error)
{
    gLastError = static_cast<int32_t>(error);
    return false;
}

// Closes the handle on every early return of OpenDevice.
class THandleHolder
{
public:
    explicit THandleHolder(HANDLE handle) : m_handle(handle) {}
    ~THandleHolder()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    THandleHolder(const THandleHolder&) = delete;
    THandleHolder& operator=(const THandleHolder&) = delete;

    HANDLE Get() const { return m_handle; }
    HANDLE Release()
    {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE m_handle;
};

// What the layer keeps per open handle.
struct THandleState
{
    TLineErrorCounts errors;    // flags seen by ClearCommError since the open
    COMMTIMEOUTS programmed{};  // what the driver was last given
    bool programmedValid = false;
};

class TWindowsSerialLayer : public TSerialLayerInterface
{
public:
    TSerialHandle OpenDevice(const char* path) override;
    bool GetLineSettings(TSerialHandle handle, TLineSettings* settings) override;
    bool SetLineSettings(TSerialHandle handle, const TLineSettings& settings) override;
    bool WaitForByte(TSerialHandle handle, uint32_t waitMs, uint8_t* byte, bool* got) override;
    bool TakeAvailable(TSerialHandle handle, void* buffer, int32_t count, int32_t* bytesRead) override;
    bool GetLineErrors(TSerialHandle handle, TLineErrorCounts* counts) override;
    bool RequestLowLatency(TSerialHandle) override { return false; }
    int32_t LastSystemError() const override { return gLastError; }
    int32_t BytesWaiting(TSerialHandle handle) override;
    bool GetModemStatus(TSerialHandle handle, TModemStatus* status) override;
    TModemWait WaitForModemChange(TSerialHandle handle) override;
    void CancelModemWait(TSerialHandle handle) override;
    void ResumeModemWaits(TSerialHandle handle) override;
    void CloseDevice(TSerialHandle handle) override;

private:
    // The handle's cancel event for the modem watch, made at its first use.
    HANDLE ModemCancelEvent(TSerialHandle handle);

    // Programs the read time-outs (the write ones stay); skipped when the
    // driver has them already.
    bool Program(TSerialHandle handle, DWORD interval, DWORD totalConstant);
    // ReadFile; false when it failed for another reason than a line error.
    bool ReadSome(TSerialHandle handle, void* bytes, DWORD count, DWORD* got);
    // ClearCommError; adds the flags it reports to the handle's counts. Sets
    // *lineError when any counted flag was set.
    bool ClearErrors(TSerialHandle handle, bool* lineError, DWORD* waiting = nullptr);

    // Per-handle state; guarded because handles may be used on different
    // threads, and the line errors may be asked for while a read runs.
    std::mutex m_lock;
    std::map<TSerialHandle, THandleState> m_states;
    std::map<TSerialHandle, HANDLE> m_modemCancel;  // guarded by m_lock
};

TSerialHandle TWindowsSerialLayer::OpenDevice(const char* path)
{
    if (path == nullptr || *path == '\0')
        return RefuseOpen(ERROR_FILE_NOT_FOUND);
    THandleHolder device(
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (device.Get() == INVALID_HANDLE_VALUE)
        return RefuseOpen(GetLastError());  // missing (ERROR_FILE_NOT_FOUND) or held (ERROR_ACCESS_DENIED)
    // A file, a pipe or another kind of device.
    if (GetFileType(device.Get()) != FILE_TYPE_CHAR)
        return RefuseOpen(ERROR_NOT_SUPPORTED);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(device.Get(), &dcb))
        return RefuseOpen(GetLastError());
    const TSerialHandle handle = reinterpret_cast<TSerialHandle>(device.Release());
    timeBeginPeriod(1);
    std::lock_guard<std::mutex> guard(m_lock);
    m_states[handle] = THandleState{};
    return handle;
}

bool TWindowsSerialLayer::GetLineSettings(TSerialHandle handle, TLineSettings* settings)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (settings == nullptr)
        return Refuse(ERROR_INVALID_PARAMETER);
    if (!GetCommState(ToHandle(handle), &dcb))
        return Refuse(GetLastError());
    *settings = TLineSettings{};
    settings->baudRate = dcb.BaudRate;
    settings->byteSize = dcb.ByteSize;
    settings->parity = dcb.Parity;
    settings->stopBits = dcb.StopBits;
    settings->binary = dcb.fBinary != 0;
    settings->parityCheck = dcb.fParity != 0;
    settings->outxCtsFlow = dcb.fOutxCtsFlow != 0;
    settings->outxDsrFlow = dcb.fOutxDsrFlow != 0;
    // RTS_CONTROL_TOGGLE (RTS raised while sending) reads as enabled.
    settings->rtsControl = static_cast<uint8_t>(std::min<unsigned>(dcb.fRtsControl, LINE_CONTROL_HANDSHAKE));
    if (dcb.fRtsControl == RTS_CONTROL_TOGGLE)
        settings->rtsControl = LINE_CONTROL_ENABLE;
    settings->dtrControl = static_cast<uint8_t>(dcb.fDtrControl);
    std::memcpy(settings->deviceState, &dcb, sizeof dcb);
    return true;
}

bool TWindowsSerialLayer::SetLineSettings(TSerialHandle handle, const TLineSettings& settings)
{
    if (settings.rtsControl > LINE_CONTROL_HANDSHAKE || settings.dtrControl > LINE_CONTROL_HANDSHAKE)
        return Refuse(0);
    DCB dcb{};
    std::memcpy(&dcb, settings.deviceState, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = settings.baudRate;
    dcb.ByteSize = settings.byteSize;
    dcb.Parity = settings.parity;
    dcb.StopBits = settings.stopBits;
    // Windows supports binary transfers only: fBinary must be TRUE.
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parityCheck ? TRUE : FALSE;
    dcb.fOutxCtsFlow = settings.outxCtsFlow ? TRUE : FALSE;
    dcb.fOutxDsrFlow = settings.outxDsrFlow ? TRUE : FALSE;
    dcb.fRtsControl = settings.rtsControl;
    dcb.fDtrControl = settings.dtrControl;
    // Never: with fParity on, it would replace every byte that came with a
    // parity error by ErrorChar.
    dcb.fErrorChar = FALSE;
    if (settings.binary)
    {
        dcb.fNull = FALSE;
        dcb.fInX = FALSE;
        dcb.fOutX = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fAbortOnError = FALSE;
    }
    if (!SetCommState(ToHandle(handle), &dcb))
        return Refuse(GetLastError());  // ERROR_INVALID_PARAMETER: a rate or a frame the driver refuses

    // A driver may keep a rate near the one asked, which the handle reads
    // back; one that keeps none has refused.
    DCB readBack{};
    readBack.DCBlength = sizeof readBack;
    if (!GetCommState(ToHandle(handle), &readBack))
        return Refuse(GetLastError());
    return readBack.BaudRate != 0 || Refuse(0);
}

bool TWindowsSerialLayer::Program(TSerialHandle handle, DWORD interval, DWORD totalConstant)
{
    COMMTIMEOUTS wanted{};
    wanted.ReadIntervalTimeout = interval;
    wanted.ReadTotalTimeoutMultiplier = 0;
    wanted.ReadTotalTimeoutConstant = totalConstant;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_states.find(handle);
        if (it == m_states.end())
            return false;
        const COMMTIMEOUTS& last = it->second.programmed;
        if (it->second.programmedValid && last.ReadIntervalTimeout == wanted.ReadIntervalTimeout &&
            last.ReadTotalTimeoutMultiplier == wanted.ReadTotalTimeoutMultiplier &&
            last.ReadTotalTimeoutConstant == wanted.ReadTotalTimeoutConstant)
            return true;
        wanted.WriteTotalTimeoutMultiplier = last.WriteTotalTimeoutMultiplier;
        wanted.WriteTotalTimeoutConstant = last.WriteTotalTimeoutConstant;
    }
    if (!SetCommTimeouts(ToHandle(handle), &wanted))
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_states.find(handle);
    if (it == m_states.end())
        return false;
    it->second.programmed = wanted;
    it->second.programmedValid = true;
    return true;
}

bool TWindowsSerialLayer::ClearErrors(TSerialHandle handle, bool* lineError, DWORD* waiting)
{
    DWORD flags = 0;
    COMSTAT status{};
    if (!ClearCommError(ToHandle(handle), &flags, &status))
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_states.find(handle);
    if (it == m_states.end())
        return false;
    TLineErrorCounts& counts = it->second.errors;
    counts.overrun += (flags & CE_OVERRUN) ? 1 : 0;
    counts.bufferOverrun += (flags & CE_RXOVER) ? 1 : 0;
    counts.framing += (flags & CE_FRAME) ? 1 : 0;
    counts.parity += (flags & CE_RXPARITY) ? 1 : 0;
    counts.breaks += (flags & CE_BREAK) ? 1 : 0;
    if (lineError != nullptr)
        *lineError = (flags & (CE_OVERRUN | CE_RXOVER | CE_FRAME | CE_RXPARITY | CE_BREAK)) != 0;
    if (waiting != nullptr)
        *waiting = status.cbInQue;
    return true;
}

int32_t TWindowsSerialLayer::BytesWaiting(TSerialHandle handle)
{
    // The same call that takes the error flags: they are counted, not lost.
    DWORD waiting = 0;
    if (!ClearErrors(handle, nullptr, &waiting))
        return -1;
    return static_cast<int32_t>(std::min<DWORD>(waiting, INT32_MAX));
}

bool TWindowsSerialLayer::ReadSome(TSerialHandle handle, void* bytes, DWORD count, DWORD* got)
{
    *got = 0;
    if (ReadFile(ToHandle(handle), bytes, count, got, nullptr))
        return true;
    // A driver that stops reads after a line error (ERROR_OPERATION_ABORTED)
    // reads again once ClearCommError has taken the error; a device that is
    // gone fails ClearCommError as well, or reports no line error.
    bool lineError = false;
    *got = 0;
    return ClearErrors(handle, &lineError) && lineError;
}

bool TWindowsSerialLayer::WaitForByte(TSerialHandle handle, uint32_t waitMs, uint8_t* byte, bool* got)
{
    // Interval 0 and a total constant: ReadFile ends when its one byte has
    // come or the constant has passed. All 0 would mean no time-out at all.
    *got = false;
    DWORD received = 0;
    if (!Program(handle, 0, waitMs < 1 ? 1 : waitMs) || !ReadSome(handle, byte, 1, &received))
        return false;
    *got = received == 1;
    // Silence, or a device that is gone but answers reads with nothing:
    // ClearCommError tells them apart.
    return *got || ClearErrors(handle, nullptr);
}

bool TWindowsSerialLayer::TakeAvailable(TSerialHandle handle, void* buffer, int32_t count, int32_t* bytesRead)
{
    // Interval MAXDWORD, totals 0: ReadFile returns at once with what is there.
    *bytesRead = 0;
    if (buffer == nullptr || count <= 0)
        return true;
    DWORD received = 0;
    if (!Program(handle, MAXDWORD, 0) || !ReadSome(handle, buffer, static_cast<DWORD>(count), &received))
        return false;
    *bytesRead = static_cast<int32_t>(received);
    return true;
}

bool TWindowsSerialLayer::GetLineErrors(TSerialHandle handle, TLineErrorCounts* counts)
{
    if (counts == nullptr || !ClearErrors(handle, nullptr))
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_states.find(handle);
    if (it == m_states.end())
        return false;
    *counts = it->second.errors;
    return true;
}

// How often a modem watch looks at the lines.
constexpr DWORD MODEM_LOOK_MS = 100;

bool TWindowsSerialLayer::GetModemStatus(TSerialHandle handle, TModemStatus* status)
{
    DWORD lines = 0;
    if (status == nullptr || !GetCommModemStatus(ToHandle(handle), &lines))
        return false;
    status->lines =
        static_cast<uint8_t>(((lines & MS_CTS_ON) ? MODEM_CTS : 0) | ((lines & MS_DSR_ON) ? MODEM_DSR : 0) |
                             ((lines & MS_RLSD_ON) ? MODEM_DCD : 0) | ((lines & MS_RING_ON) ? MODEM_RI : 0));
    status->counted = false;
    return true;
}

HANDLE TWindowsSerialLayer::ModemCancelEvent(TSerialHandle handle)
{
    std::lock_guard<std::mutex> guard(m_lock);
    HANDLE& event = m_modemCancel[handle];
    if (event == nullptr)
        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // manual reset: stays set until the close
    return event;
}

TModemWait TWindowsSerialLayer::WaitForModemChange(TSerialHandle handle)
{
    const HANDLE cancel = ModemCancelEvent(handle);
    if (cancel == nullptr)
        return TModemWait::Failed;
    return WaitForSingleObject(cancel, MODEM_LOOK_MS) == WAIT_TIMEOUT ? TModemWait::Changed : TModemWait::Cancelled;
}

void TWindowsSerialLayer::CancelModemWait(TSerialHandle handle)
{
    const HANDLE cancel = ModemCancelEvent(handle);
    if (cancel != nullptr)
        SetEvent(cancel);
}

void TWindowsSerialLayer::ResumeModemWaits(TSerialHandle handle)
{
    const HANDLE cancel = ModemCancelEvent(handle);
    if (cancel != nullptr)
        ResetEvent(cancel);
}

void TWindowsSerialLayer::CloseDevice(TSerialHandle handle)
{
    if (handle == INVALID_SERIAL_HANDLE)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_states.erase(handle);
        const auto cancel = m_modemCancel.find(handle);
        if (cancel != m_modemCancel.end())
        {
            if (cancel->second != nullptr)
                CloseHandle(cancel->second);
            m_modemCancel.erase(cancel);
        }
    }
    CloseHandle(ToHandle(handle));
    timeEndPeriod(1);
}

}  // namespace

std::string SystemErrorText(int32_t code)
{
    if (code == 0)
        return std::string();
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = length != 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr)
        LocalFree(text);
    // FormatMessage ends its text with a line end.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    if (result.empty())
        result = "error " + std::to_string(code);
    return result;
}

TSerialLayerInterface* CreatePlatformSerialLayer()
{
    return new TWindowsSerialLayer;
}
