// SPDX-License-Identifier: GPL-3.0-or-later
// A serial layer that forwards every call to another and remembers, for each
// device path, how its last open went: the system's error code of a failed
// open or a refused line setting, and the rate its driver really set. The
// capture session hands it to the engine, so that it can say why a port did
// not open and where a driver is far off the rate asked, without the engine
// carrying that back. Plain C++ and the serial layer only.
//
// Thread contract: as the inner layer's, which it calls as it is called; its
// own record of the opens is guarded by m_lock, since a reader thread opens a
// lost device again while the session's thread may look.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "serial/TSerialLayerInterface.h"

// How the last open of a device went.
struct TDeviceOpen
{
    bool opened = false;           // the device opened and took its settings
    bool settingsRefused = false;  // it opened, but the layer or the driver refused the line settings
    int32_t systemError = 0;       // the system's code of the failure; 0 for none or a value refused
    uint32_t askedRate = 0;        // the rate asked for; 0 before any was
    uint32_t setRate = 0;          // the rate the driver reported after it; 0 before it did
};

class TOpenWatchLayer final : public TSerialLayerInterface
{
public:
    // `inner` outlives the watch.
    explicit TOpenWatchLayer(TSerialLayerInterface& inner) : m_inner(inner) {}

    // How the last open of `path` went; a default value for a path never opened.
    TDeviceOpen LastOpen(const std::string& path) const;

    TSerialHandle OpenDevice(const char* path) override;
    bool HasStopBits(uint8_t stopBits) const override { return m_inner.HasStopBits(stopBits); }
    bool GetLineSettings(TSerialHandle handle, TLineSettings* settings) override;
    bool SetLineSettings(TSerialHandle handle, const TLineSettings& settings) override;
    bool WaitForByte(TSerialHandle handle, uint32_t waitMs, uint8_t* byte, bool* got) override
    {
        return m_inner.WaitForByte(handle, waitMs, byte, got);
    }
    bool TakeAvailable(TSerialHandle handle, void* buffer, int32_t count, int32_t* bytesRead) override
    {
        return m_inner.TakeAvailable(handle, buffer, count, bytesRead);
    }
    bool GetLineErrors(TSerialHandle handle, TLineErrorCounts* counts) override
    {
        return m_inner.GetLineErrors(handle, counts);
    }
    bool RequestLowLatency(TSerialHandle handle) override { return m_inner.RequestLowLatency(handle); }
    bool GetModemStatus(TSerialHandle handle, TModemStatus* status) override
    {
        return m_inner.GetModemStatus(handle, status);
    }
    TModemWait WaitForModemChange(TSerialHandle handle) override { return m_inner.WaitForModemChange(handle); }
    void CancelModemWait(TSerialHandle handle) override { m_inner.CancelModemWait(handle); }
    void ResumeModemWaits(TSerialHandle handle) override { m_inner.ResumeModemWaits(handle); }
    uint32_t TakeMarkedCount(TSerialHandle handle) override { return m_inner.TakeMarkedCount(handle); }
    int32_t LastSystemError() const override { return m_inner.LastSystemError(); }
    int32_t BytesWaiting(TSerialHandle handle) override { return m_inner.BytesWaiting(handle); }
    void CloseDevice(TSerialHandle handle) override;

private:
    TSerialLayerInterface& m_inner;
    mutable std::mutex m_lock;
    std::map<TSerialHandle, std::string> m_paths;  // the open handles' devices
    std::map<TSerialHandle, bool> m_settingsSet;   // whether the handle's settings were applied
    std::map<std::string, TDeviceOpen> m_opens;
};
