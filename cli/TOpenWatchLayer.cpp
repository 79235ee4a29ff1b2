// SPDX-License-Identifier: GPL-3.0-or-later
// The serial layer that remembers how each device's last open went.
#include "cli/TOpenWatchLayer.h"

TDeviceOpen TOpenWatchLayer::LastOpen(const std::string& path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_opens.find(path);
    return found == m_opens.end() ? TDeviceOpen() : found->second;
}

TSerialHandle TOpenWatchLayer::OpenDevice(const char* path)
{
    // Called without m_lock, so a slow open does not hold up LastOpen on another thread.
    const TSerialHandle handle = m_inner.OpenDevice(path);
    TDeviceOpen open;
    // The inner layer's code is the calling thread's, asked at once.
    if (handle == INVALID_SERIAL_HANDLE)
        open.systemError = m_inner.LastSystemError();
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces the whole record, so the rates and any refusal of an earlier open are gone. After a
    // successful open `opened` is still false; it turns true only once SetLineSettings succeeds.
    m_opens[path] = open;
    if (handle != INVALID_SERIAL_HANDLE)
    {
        m_paths[handle] = path;
        m_settingsSet[handle] = false;
    }
    return handle;
}

bool TOpenWatchLayer::SetLineSettings(TSerialHandle handle, const TLineSettings& settings)
{
    const bool set = m_inner.SetLineSettings(handle, settings);
    const int32_t systemError = set ? 0 : m_inner.LastSystemError();
    std::lock_guard<std::mutex> guard(m_lock);
    const auto path = m_paths.find(handle);
    // A handle not opened through this layer is still served, but leaves no record.
    if (path == m_paths.end())
        return set;
    TDeviceOpen& open = m_opens[path->second];
    open.askedRate = settings.baudRate;
    open.opened = set;
    open.settingsRefused = !set;
    open.systemError = systemError;
    m_settingsSet[handle] = set;
    return set;
}

// If 250000 was asked and the driver reports 249600, the record holds askedRate 250000 and setRate
// 249600. A read before the settings were applied leaves setRate alone.
bool TOpenWatchLayer::GetLineSettings(TSerialHandle handle, TLineSettings* settings)
{
    const bool got = m_inner.GetLineSettings(handle, settings);
    std::lock_guard<std::mutex> guard(m_lock);
    const auto path = m_paths.find(handle);
    // Read after the settings were applied: what the driver set.
    if (got && path != m_paths.end() && m_settingsSet[handle])
        m_opens[path->second].setRate = settings->baudRate;
    return got;
}

void TOpenWatchLayer::CloseDevice(TSerialHandle handle)
{
    m_inner.CloseDevice(handle);
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the handle's entries go; the record in m_opens stays, so LastOpen still answers for a
    // closed device.
    m_paths.erase(handle);
    m_settingsSet.erase(handle);
}
