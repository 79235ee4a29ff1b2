// SPDX-License-Identifier: GPL-3.0-or-later
// A serial layer that records every call TSerialPort makes, reports settings
// chosen by the test and fails the operation the test names. Once settings
// are applied, it reports them back as a driver that takes them whole would,
// or what the test says the driver set.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "serial/TSerialLayerInterface.h"

enum class TLayerOp
{
    Open,
    GetLine,
    SetLine,
    Wait,
    Take,
    Close,
    LowLatency
};

inline void PrintTo(TLayerOp op, std::ostream* os)
{
    static const char* const NAMES[] = {"Open", "GetLine", "SetLine", "Wait", "Take", "Close", "LowLatency"};
    *os << NAMES[static_cast<int>(op)];
}

struct TLayerCall
{
    TLayerOp op;
    TSerialHandle handle;  // the handle the call was given or, for Open, returned

    bool operator==(const TLayerCall& other) const { return op == other.op && handle == other.handle; }
};

class TRecordingSerialLayer : public TSerialLayerInterface
{
public:
    // The operations that fail, and what the layer reports and delivers.
    std::vector<TLayerOp> failing;
    // A GetLine after a SetLine fails: the read-back of what was set.
    bool readBackFails = false;
    // The system's error code of a failing operation (LastSystemError).
    int32_t systemError = 0;
    TLineSettings reported;
    // What the driver set, reported after a SetLine; none: what it was given.
    std::optional<TLineSettings> readBack;
    std::string readData;
    // Bytes of what it delivers that the driver marked bad, for the next
    // TakeMarkedCount, which then starts again from 0.
    uint32_t markedPending = 0;
    // The driver's line error counters: each look takes the next entry, the
    // last one stays. Empty: the driver keeps no counters.
    std::vector<TLineErrorCounts> lineErrors;
    // Stop bits (STOP_BITS_ values) the system cannot ask any driver for.
    std::vector<uint8_t> missingStopBits;

    // What it was given.
    std::vector<TLayerCall> calls;
    std::vector<std::string> openedPaths;
    std::vector<TLineSettings> applied;
    std::vector<uint32_t> waits;  // the time-out of each wait, in ms
    // Looks at the line error counters, and those made on a closed handle.
    size_t lineErrorLooks = 0;
    size_t lineErrorLooksWhenClosed = 0;
    size_t markedLooks = 0;

    bool HasStopBits(uint8_t stopBits) const override
    {
        return std::find(missingStopBits.begin(), missingStopBits.end(), stopBits) == missingStopBits.end();
    }
    TSerialHandle OpenDevice(const char* path) override
    {
        openedPaths.emplace_back(path);
        const TSerialHandle handle = Fails(TLayerOp::Open) ? INVALID_SERIAL_HANDLE : m_nextHandle++;
        calls.push_back({TLayerOp::Open, handle});
        return handle;
    }
    bool GetLineSettings(TSerialHandle handle, TLineSettings* settings) override
    {
        calls.push_back({TLayerOp::GetLine, handle});
        const bool afterSet = !applied.empty() && m_setOn == handle;
        if (afterSet ? readBackFails : Fails(TLayerOp::GetLine))
            return false;
        *settings = afterSet ? readBack.value_or(applied.back()) : reported;
        return true;
    }
    bool SetLineSettings(TSerialHandle handle, const TLineSettings& settings) override
    {
        calls.push_back({TLayerOp::SetLine, handle});
        applied.push_back(settings);
        m_setOn = handle;
        return !Fails(TLayerOp::SetLine);
    }
    // The wait takes the first byte of readData, or returns at once without
    // one; the take takes the rest that fits.
    bool WaitForByte(TSerialHandle handle, uint32_t waitMs, uint8_t* byte, bool* got) override
    {
        calls.push_back({TLayerOp::Wait, handle});
        waits.push_back(waitMs);
        *got = false;
        if (Fails(TLayerOp::Wait))
            return false;
        if (readData.empty())
            return true;
        *byte = static_cast<uint8_t>(readData[0]);
        readData.erase(0, 1);
        *got = true;
        return true;
    }
    bool TakeAvailable(TSerialHandle handle, void* buffer, int32_t count, int32_t* bytesRead) override
    {
        calls.push_back({TLayerOp::Take, handle});
        *bytesRead = 0;
        if (Fails(TLayerOp::Take))
            return false;
        const size_t n = std::min(readData.size(), static_cast<size_t>(count));
        std::memcpy(buffer, readData.data(), n);
        readData.erase(0, n);
        *bytesRead = static_cast<int32_t>(n);
        return true;
    }
    bool GetLineErrors(TSerialHandle handle, TLineErrorCounts* counts) override
    {
        ++lineErrorLooks;
        if (std::count(m_closed.begin(), m_closed.end(), handle) != 0)
            ++lineErrorLooksWhenClosed;
        if (lineErrors.empty())
            return false;
        *counts = lineErrors.front();
        if (lineErrors.size() > 1)
            lineErrors.erase(lineErrors.begin());
        return true;
    }
    // A failing LowLatency is a driver that refuses the request.
    bool RequestLowLatency(TSerialHandle handle) override
    {
        calls.push_back({TLayerOp::LowLatency, handle});
        return !Fails(TLayerOp::LowLatency);
    }
    uint32_t TakeMarkedCount(TSerialHandle) override
    {
        ++markedLooks;
        const uint32_t marked = markedPending;
        markedPending = 0;
        return marked;
    }
    int32_t LastSystemError() const override { return systemError; }
    void CloseDevice(TSerialHandle handle) override
    {
        calls.push_back({TLayerOp::Close, handle});
        m_closed.push_back(handle);
    }

    size_t CountOf(TLayerOp op) const
    {
        return static_cast<size_t>(
            std::count_if(calls.begin(), calls.end(), [op](const TLayerCall& c) { return c.op == op; }));
    }

private:
    bool Fails(TLayerOp op) const { return std::find(failing.begin(), failing.end(), op) != failing.end(); }

    TSerialHandle m_nextHandle = 40;
    TSerialHandle m_setOn = INVALID_SERIAL_HANDLE;  // the handle of the last SetLine
    std::vector<TSerialHandle> m_closed;
};
