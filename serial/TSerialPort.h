// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port handle: owns one serial device while it is open, programs its
// line settings, reads it record by record and closes it. Talks to the
// system only through a TSerialLayerInterface; uses no wxWidgets.
//
// Thread contract: TSerialPort has no lock of its own. Its owner never closes
// or destroys a handle while a Read on it is in progress, nor starts a Read on
// a handle that is being opened or closed. Two handles are independent.
// WatchModemLines runs a thread of the watch's own beside the reads, which
// Close ends before the device closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/SerialDevices.h"
#include "serial/TModemWatch.h"
#include "serial/TPortConfig.h"
#include "serial/TSerialLayerInterface.h"

struct TSerialParams
{
    uint32_t baudRate = 0;  // the owner sets it before every Open; one IsValidBaudRate refuses makes Open fail
    TLineFrame frame;       // 8N1 unless set; one IsValidFrame refuses makes Open fail
    bool rtsCtsFlow = false;
    bool dtrDsrFlow = false;
};

// Why the last Open of a handle failed.
enum class TOpenFailure : uint8_t
{
    None,          // it did not fail, or there was none
    Params,        // no device name, or a rate or frame no port can be asked for; nothing was touched
    Device,        // the device could not be opened (SystemError says why)
    Settings,      // the device's line settings could not be read
    LineSettings,  // the layer or the driver refused the rate, the frame or the handshakes
};

// Whether the rate a driver set is more than 2 % off the rate asked for:
// further than a receiver's clock may be off and still read every character
// right, so the front ends say so. A driver often sets a rate near the one
// asked (its clock divides to it), which is no fault.
bool RateDiffers(uint32_t asked, uint32_t actual);

// The system's text for an error code of TSerialPort::SystemError ("Device
// or resource busy", "Access is denied."), without a line end; empty for 0.
std::string SystemErrorText(int32_t code);

// What an Open did: why it failed (None: it opened), the system's error
// code, and what the driver really set when it opened.
struct TOpenOutcome
{
    TOpenFailure failure = TOpenFailure::None;
    int32_t systemError = 0;
    uint32_t actualRate = 0;  // 0 while none opened
    TLineFrame actualFrame;
};

// What Read returns when the read failed.
constexpr int32_t READ_FAILED = -1;

// How long Read waits for the first byte of a record before it returns with
// nothing, so that its caller can look at its own state.
constexpr uint32_t READ_IDLE_WAIT_MS = 100;

// A record ends at the latest this long after its first byte came.
constexpr uint32_t RECORD_TIME_LIMIT_MS = 100;

// The record gap at `rate` bits per second for characters of
// `frameHalfBits` half bits (FrameHalfBits: start, data, parity and stop
// bits; 20 for 8N1): 3.5 character times, rounded up to whole milliseconds,
// at least 1 ms. A record ends once the line has been quiet this long.
uint32_t ReadGapMs(uint32_t rate, uint32_t frameHalfBits = 20);

// Told by TSerialPort::Read when a record's first byte has come, on the
// thread of the read, before the read goes on taking the rest. The listener
// takes the record's arrival time there, as close to the byte as the program
// sees it.
class TReadListener
{
public:
    virtual void OnFirstBytes() = 0;

protected:
    ~TReadListener() = default;
};

class TSerialPort
{
public:
    // layer null: the platform's own layer, owned by the handle. Otherwise the
    // caller's layer, which must outlive the handle.
    explicit TSerialPort(const char* deviceName, TSerialLayerInterface* layer = nullptr);
    ~TSerialPort();

    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    // Copies the parameters for the next Open; an open device is not
    // reconfigured. Null, or the handle's own record, changes nothing.
    void SetParams(const TSerialParams* params);
    // (Re)opens and configures the device, reads back what its driver set,
    // then asks the driver for low latency (LowLatency says whether it took
    // the request; a refusal does not fail the open); returns whether it is
    // open. A rate or frame that IsValidBaudRate or IsValidFrame refuses
    // fails before the device is touched. A failure after the device was
    // opened closes it again. OpenFailure and SystemError say why it failed.
    bool Open();
    void Close();
    bool IsOpen() const { return m_isOpen; }
    // Why the last Open failed; TOpenFailure::None after a success.
    TOpenFailure OpenFailure() const { return m_openFailure; }
    // The system's error code of the last failed Open (errno on Linux,
    // GetLastError() on Windows); 0 after a success, and after a refusal
    // that was no system error (a value the handle or the layer refused).
    int32_t SystemError() const { return m_systemError; }
    // SystemErrorText of SystemError(): "Permission denied", "Device or
    // resource busy"; empty where there is no system error.
    std::string SystemErrorText() const { return ::SystemErrorText(m_systemError); }
    // The rate and frame the driver reported when the last Open succeeded:
    // what it really set, which may differ from what was asked (RateDiffers).
    // Where the driver reports no rate, the rate asked for. A
    // pseudo-terminal always reports 8 data bits and no parity. Rate 0 and
    // 8N1 while no Open has succeeded since the last attempt.
    uint32_t ActualBaudRate() const { return m_actualRate; }
    const TLineFrame& ActualFrame() const { return m_actualFrame; }
    // Whether the driver hands on received bytes at once since the last
    // Open (an FTDI adapter with its latency timer at 1 ms). Informative only.
    bool LowLatency() const { return m_isOpen && m_lowLatency; }
    // Reads one record of the line into buffer: waits up to READ_IDLE_WAIT_MS
    // for its first byte, then takes what follows until the line has been
    // quiet for the gap, `count` bytes have come, or RECORD_TIME_LIMIT_MS have
    // passed since the first byte. Every limit counts from the line's bytes,
    // never from the call, so a message shorter than the time limit is one
    // record whenever it begins. While the line talks the read wakes about
    // twice per gap, not once per byte: a pause ends the record once it has
    // lasted the gap, and always before it has lasted one and a half gaps.
    // Returns the record's length; 0 on silence or when closed; READ_FAILED
    // when the device failed with nothing received (hung up or gone), after
    // the idle wait, so that a caller reading in a loop does not spin.
    // `listener` is told as soon as the first byte has come.
    int32_t Read(void* buffer, int32_t count, TReadListener* listener = nullptr);
    // Takes what the driver already holds, up to `count` bytes, without
    // waiting: right after Open, the bytes that waited from before it.
    // Returns their number; 0 when none or closed; READ_FAILED when the
    // device failed.
    int32_t TakeWaiting(void* buffer, int32_t count);
    // How many bytes the driver holds now, without taking them; -1 where it
    // cannot tell.
    int32_t BytesWaiting() { return m_isOpen ? m_layer->BytesWaiting(m_handle) : 0; }
    // How many bytes of the last Read's record, or of the last TakeWaiting's
    // bytes, the driver marked as received with a parity or framing error (on
    // Linux a break too, which arrives as a 00 byte). They are among the
    // bytes as they came. 0 where the layer cannot tell (Windows), with
    // parity off, and after a call that returned no bytes.
    uint32_t MarkedInLastRead() const { return m_markedInLastRead; }

    // The line errors counted since the last Open, in *counts. The counts
    // never go down, also when the driver starts counting again. False where
    // the driver keeps no counters; while closed, the counts of the last open.
    bool LineErrors(TLineErrorCounts* counts);

    // Watches the open device's modem status inputs until Close: tells
    // `listener` at once of each line that is on, then of every change, on a
    // thread of the watch's own (TModemWatch). False, telling nothing, where
    // the device has no modem lines (a pseudo-terminal). Close ends the watch
    // before it closes the device.
    bool WatchModemLines(TModemListener* listener);
    // On the reading thread: tells the watch's listener of any change of the
    // lines since the watch last looked, which a wait that began just after
    // the change would miss until the next one.
    void LookAtModemLines();

    // The pause that ends a record on the open device: the gap of the rate
    // and frame asked for (ReadGapMs: the line's timing is the talking
    // devices', whatever our own adapter was set to), or the adapter's
    // latency timer and a millisecond where its driver states a longer one.
    std::chrono::microseconds RecordGap() const { return m_gap; }
    // Where the next Open looks for the adapter's latency timer; for tests.
    void SetSysfsRoot(const std::string& root) { m_sysfsRoot = root; }

    const char* DeviceName() const { return m_nameSet ? m_deviceName.c_str() : nullptr; }
    const TSerialParams& Params() const { return m_params; }
    TSerialHandle Handle() const { return m_handle; }

private:
    bool Fail(TOpenFailure failure, int32_t systemError);
    bool FailAfterOpen(TOpenFailure failure);
    // Takes the rest of a record whose first byte is in buffer[0].
    int32_t TakeRecord(uint8_t* buffer, int32_t count);

    bool m_nameSet = false;
    bool m_isOpen = false;
    bool m_lowLatency = false;
    TOpenFailure m_openFailure = TOpenFailure::None;
    int32_t m_systemError = 0;
    uint32_t m_actualRate = 0;
    TLineFrame m_actualFrame;
    uint32_t m_markedInLastRead = 0;
    std::string m_deviceName;
    TSerialParams m_params;
    TSerialHandle m_handle = INVALID_SERIAL_HANDLE;
    std::chrono::microseconds m_gap{1000};  // the record gap of the open device
    std::string m_sysfsRoot = SYSFS_ROOT;

    bool m_countsErrors = false;
    TLineErrorCounts m_errorsLastSeen;  // the driver's counts at the last look
    TLineErrorCounts m_errorsSinceOpen;

    std::unique_ptr<TModemWatch> m_modemWatch;  // while the open device is watched

    std::unique_ptr<TSerialLayerInterface> m_ownLayer;  // null when the caller owns the layer
    TSerialLayerInterface* m_layer = nullptr;
};
