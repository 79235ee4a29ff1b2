// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port handle's own logic: which line settings it changes, which it
// keeps, when it closes the device again, and where a record of the line
// begins and ends. Everything system-specific is in the layer.
#include "serial/TSerialPort.h"

#include <algorithm>
#include <thread>

uint32_t ReadGapMs(uint32_t rate, uint32_t frameHalfBits)
{
    // 3.5 characters x frameHalfBits / 2 bits x 1000 ms, in whole numbers.
    constexpr uint64_t GAP_HALF_BIT_MS = 1750;
    if (rate == 0)
        return 1;
    const uint64_t ms = (GAP_HALF_BIT_MS * frameHalfBits + rate - 1) / rate;
    return ms < 1 ? 1 : static_cast<uint32_t>(ms);
}

bool RateDiffers(uint32_t asked, uint32_t actual)
{
    const uint64_t diff = actual > asked ? actual - asked : asked - actual;
    return diff * 100 > uint64_t{asked} * 2;
}

TSerialPort::TSerialPort(const char* deviceName, TSerialLayerInterface* layer)
{
    if (layer == nullptr)
        m_ownLayer.reset(CreatePlatformSerialLayer());
    m_layer = layer != nullptr ? layer : m_ownLayer.get();
    // Without a name the handle stays unusable: Open does nothing.
    if (deviceName == nullptr)
        return;
    m_deviceName = deviceName;
    m_nameSet = true;
}

TSerialPort::~TSerialPort()
{
    if (m_isOpen)
        Close();
}

void TSerialPort::SetParams(const TSerialParams* params)
{
    if (params == nullptr || params == &m_params)
        return;
    m_params = *params;
}

bool TSerialPort::Open()
{
    if (!m_nameSet)
        return Fail(TOpenFailure::Params, 0);
    if (m_isOpen)
        Close();
    m_openFailure = TOpenFailure::None;
    m_systemError = 0;
    m_actualRate = 0;
    m_actualFrame = TLineFrame{};

    // Checked before the device is touched: opening a real port raises its
    // modem lines, which a rate or frame that is refused anyway should not
    // cause.
    if (!IsValidBaudRate(m_params.baudRate) || !IsValidFrame(m_params.frame) ||
        !m_layer->HasStopBits(m_params.frame.stopBits))
        return Fail(TOpenFailure::Params, 0);

    m_handle = m_layer->OpenDevice(m_deviceName.c_str());
    if (m_handle == INVALID_SERIAL_HANDLE)
        return Fail(TOpenFailure::Device, m_layer->LastSystemError());

    TLineSettings line;
    if (!m_layer->GetLineSettings(m_handle, &line))
        return FailAfterOpen(TOpenFailure::Settings);

    // Only these fields change; every other setting stays as the device reported it.
    line.baudRate = m_params.baudRate;
    line.byteSize = m_params.frame.dataBits;
    line.parity = m_params.frame.parity;
    line.stopBits = m_params.frame.stopBits;
    line.binary = true;
    // A frame with a parity bit is checked, so that the driver can tell the
    // bytes that came bad; the layer hands them on all the same.
    line.parityCheck = m_params.frame.parity != LINE_PARITY_NONE;
    line.outxCtsFlow = m_params.rtsCtsFlow;
    line.rtsControl = m_params.rtsCtsFlow ? LINE_CONTROL_HANDSHAKE : LINE_CONTROL_DISABLE;
    line.outxDsrFlow = m_params.dtrDsrFlow;
    line.dtrControl = m_params.dtrDsrFlow ? LINE_CONTROL_HANDSHAKE : LINE_CONTROL_DISABLE;
    if (!m_layer->SetLineSettings(m_handle, line))
        return FailAfterOpen(TOpenFailure::LineSettings);

    // What the driver really set: a clock that cannot divide to the rate
    // asked comes near it, a pseudo-terminal has no parity. The capture goes
    // on; the front ends say where the rate is off (RateDiffers).
    TLineSettings actual;
    if (!m_layer->GetLineSettings(m_handle, &actual))
        return FailAfterOpen(TOpenFailure::Settings);
    m_actualRate = actual.baudRate != 0 ? actual.baudRate : line.baudRate;
    m_actualFrame = TLineFrame{actual.byteSize, actual.parity, actual.stopBits};

    // After the line settings, which a driver may apply by programming the
    // adapter afresh. Bytes that wait in the adapter for its latency timer
    // reach the reader late, and get late stamps; most drivers have no such
    // wait and refuse the request, which changes nothing.
    m_lowLatency = m_layer->RequestLowLatency(m_handle);

    // An adapter hands on what it received once per latency timer, so a
    // message reaches the program in pieces that far apart: a pause shorter
    // than the timer is the adapter's, not the line's, and ends no record.
    m_gap = std::chrono::milliseconds(ReadGapMs(m_params.baudRate, FrameHalfBits(m_params.frame)));
    if (const std::optional<int> latency = ReadLatencyTimer(m_deviceName, m_sysfsRoot))
        m_gap = std::max<std::chrono::microseconds>(m_gap, std::chrono::milliseconds(*latency + 1));

    m_countsErrors = m_layer->GetLineErrors(m_handle, &m_errorsLastSeen);
    m_errorsSinceOpen = TLineErrorCounts{};
    m_markedInLastRead = 0;
    m_isOpen = true;
    return true;
}

bool TSerialPort::WatchModemLines(TModemListener* listener)
{
    if (!m_isOpen || listener == nullptr)
        return false;
    m_modemWatch.reset();
    auto watch = std::make_unique<TModemWatch>(*m_layer, m_handle, *listener);
    if (!watch->Start())
        return false;
    m_modemWatch = std::move(watch);
    return true;
}

void TSerialPort::LookAtModemLines()
{
    if (m_modemWatch)
        m_modemWatch->Look();
}

bool TSerialPort::Fail(TOpenFailure failure, int32_t systemError)
{
    m_isOpen = false;
    m_openFailure = failure;
    m_systemError = systemError;
    return false;
}

bool TSerialPort::FailAfterOpen(TOpenFailure failure)
{
    // Asked before the close, which may change the thread's code.
    const int32_t systemError = m_layer->LastSystemError();
    m_layer->CloseDevice(m_handle);
    m_handle = INVALID_SERIAL_HANDLE;
    return Fail(failure, systemError);
}

void TSerialPort::Close()
{
    // Before the device closes: the watch's wait holds its descriptor.
    m_modemWatch.reset();
    if (m_handle == INVALID_SERIAL_HANDLE)
        return;
    m_layer->CloseDevice(m_handle);
    m_handle = INVALID_SERIAL_HANDLE;
    m_isOpen = false;
}

int32_t TSerialPort::Read(void* buffer, int32_t count, TReadListener* listener)
{
    m_markedInLastRead = 0;
    if (!m_isOpen || buffer == nullptr || count <= 0 || m_handle == INVALID_SERIAL_HANDLE)
        return 0;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const auto called = std::chrono::steady_clock::now();
    bool got = false;
    if (!m_layer->WaitForByte(m_handle, READ_IDLE_WAIT_MS, bytes, &got))
    {
        // A device that fails at once (a hung-up terminal) would make a
        // reader that tries again spin.
        std::this_thread::sleep_until(called + std::chrono::milliseconds(READ_IDLE_WAIT_MS));
        return READ_FAILED;
    }
    if (!got)
        return 0;
    if (listener != nullptr)
        listener->OnFirstBytes();
    const int32_t total = TakeRecord(bytes, count);
    // Every byte the layer handed on since the last Read is in this record.
    m_markedInLastRead = m_layer->TakeMarkedCount(m_handle);
    return total;
}

int32_t TSerialPort::TakeWaiting(void* buffer, int32_t count)
{
    m_markedInLastRead = 0;
    if (!m_isOpen || buffer == nullptr || count <= 0)
        return 0;
    int32_t taken = 0;
    if (!m_layer->TakeAvailable(m_handle, buffer, count, &taken))
        return READ_FAILED;
    m_markedInLastRead = m_layer->TakeMarkedCount(m_handle);
    return taken;
}

int32_t TSerialPort::TakeRecord(uint8_t* buffer, int32_t count)
{
    using TClock = std::chrono::steady_clock;
    // The read sleeps between looks rather than waking for every byte: at
    // 115200 baud a byte comes every 87 us. A look that finds bytes knows
    // only that they came since the look before, so the pause is counted from
    // the look that found the last bytes. Looking twice per gap, a pause is
    // seen within half a gap of lasting the gap.
    const TClock::time_point first = TClock::now();
    const TClock::time_point limit = first + std::chrono::milliseconds(RECORD_TIME_LIMIT_MS);
    const TClock::duration look = m_gap / 2;
    TClock::time_point lastBytes = first;
    bool quietSinceLastBytes = false;
    int32_t total = 1;
    while (total < count)
    {
        // After a look that found nothing, the next one that matters is the
        // one at which the pause has lasted the gap.
        TClock::time_point wake = quietSinceLastBytes ? lastBytes + m_gap : TClock::now() + look;
        std::this_thread::sleep_until(std::min(wake, limit));
        int32_t taken = 0;
        if (!m_layer->TakeAvailable(m_handle, buffer + total, count - total, &taken))
            break;  // what came is delivered; the failure shows at the next Read
        const TClock::time_point now = TClock::now();
        if (taken > 0)
        {
            total += taken;
            lastBytes = now;
            quietSinceLastBytes = false;
        }
        else if (now - lastBytes >= m_gap)
        {
            break;  // the line has been quiet for the gap
        }
        else
        {
            quietSinceLastBytes = true;
        }
        if (now >= limit)
            break;
    }
    return total;
}

namespace {
// Adds what a counter rose by since `last`. A counter below `last` was started
// again from zero by the driver: all of it is new.
void AddRise(uint32_t now, uint32_t& last, uint32_t& total)
{
    total += now >= last ? now - last : now;
    last = now;
}
}  // namespace

bool TSerialPort::LineErrors(TLineErrorCounts* counts)
{
    TLineErrorCounts now;
    if (m_isOpen && m_countsErrors && m_layer->GetLineErrors(m_handle, &now))
    {
        AddRise(now.overrun, m_errorsLastSeen.overrun, m_errorsSinceOpen.overrun);
        AddRise(now.bufferOverrun, m_errorsLastSeen.bufferOverrun, m_errorsSinceOpen.bufferOverrun);
        AddRise(now.framing, m_errorsLastSeen.framing, m_errorsSinceOpen.framing);
        AddRise(now.parity, m_errorsLastSeen.parity, m_errorsSinceOpen.parity);
        AddRise(now.breaks, m_errorsLastSeen.breaks, m_errorsSinceOpen.breaks);
    }
    if (counts != nullptr)
        *counts = m_errorsSinceOpen;
    return m_countsErrors;
}
