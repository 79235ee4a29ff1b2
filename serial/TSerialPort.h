// The serial port handle: owns one serial device while it is open, programs its
// line settings and read time-out, reads from it and closes it. Talks to the
// system only through a TSerialLayerInterface; uses no wxWidgets (only the
// rates of BaudRates).
//
// Thread contract: TSerialPort has no lock of its own. Its owner never closes
// or destroys a handle while a Read on it is in progress, nor starts a Read on
// a handle that is being opened or closed. Two handles are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "serial/TSerialLayerInterface.h"

struct TSerialParams
{
    int32_t baudIndex = -1;  // the owner sets it before every Open; outside 0..15 makes Open fail
    uint8_t byteSize = 8;
    int32_t parity = 0;      // 0: no parity
    int32_t stopBits = 0;    // 0: one stop bit
    bool rtsCtsFlow = false;
    bool dtrDsrFlow = false;
};

// What Read returns when the read failed.
constexpr int32_t READ_FAILED = -1;

// The read time-out: every Read ends at most this long after it began.
constexpr uint32_t READ_TOTAL_TIMEOUT_MS = 100;

// The inter-byte time-out at `rate` bits per second: 3.5 character times of
// ten bits (start, 8 data, stop), rounded up to whole milliseconds, at least
// 1 ms. A Read that has bytes ends once the line has been quiet this long.
uint32_t ReadGapMs(uint32_t rate);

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
    // (Re)opens and configures the device; returns whether it is open.
    bool Open();
    void Close();
    bool IsOpen() const { return m_isOpen; }
    // Returns when count bytes have arrived, 100 ms after the call began, or
    // when the line has gone quiet for ReadGapMs after a byte, with the bytes
    // placed in buffer; 0 on silence or when closed, READ_FAILED when the read
    // failed with nothing received (the device hung up or went away).
    // `listener` is told as soon as the first bytes have come.
    int32_t Read(void* buffer, int32_t count, TReadListener* listener = nullptr);

    // The line errors counted since the last Open, in *counts. The counts
    // never go down, also when the driver starts counting again. False where
    // the driver keeps no counters; while closed, the counts of the last open.
    bool LineErrors(TLineErrorCounts* counts);

    const char* DeviceName() const { return m_nameSet ? m_deviceName.c_str() : nullptr; }
    const TSerialParams& Params() const { return m_params; }
    TSerialHandle Handle() const { return m_handle; }

private:
    bool FailAfterOpen();

    bool m_nameSet = false;
    bool m_isOpen = false;
    std::string m_deviceName;
    TSerialParams m_params;
    TSerialHandle m_handle = INVALID_SERIAL_HANDLE;

    bool m_countsErrors = false;
    TLineErrorCounts m_errorsLastSeen;  // the driver's counts at the last look
    TLineErrorCounts m_errorsSinceOpen;

    std::unique_ptr<TSerialLayerInterface> m_ownLayer;  // null when the caller owns the layer
    TSerialLayerInterface* m_layer = nullptr;
};
