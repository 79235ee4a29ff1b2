// SPDX-License-Identifier: GPL-3.0-or-later
// The modem watch's thread and the changes between two looks at the lines.
#include "serial/TModemWatch.h"

#include <system_error>

std::vector<TModemChange> ModemChanges(const TModemStatus& before, const TModemStatus& now)
{
    std::vector<TModemChange> changes;
    for (size_t i = 0; i < sizeof MODEM_LINES; ++i)
    {
        const uint8_t line = MODEM_LINES[i];
        bool on = (before.lines & line) != 0;
        const bool nowOn = (now.lines & line) != 0;
        // Counters wrap; a driver that started counting again (a device
        // opened anew) shows a count below the last, which counts as none.
        uint32_t edges = 0;
        if (before.counted && now.counted && now.changes[i] >= before.changes[i])
            edges = now.changes[i] - before.changes[i];
        // An odd number of edges turns the line over, an even one leaves it
        // as it was: where the count does not say so, an edge went uncounted.
        if ((edges % 2 == 1) != (on != nowOn))
            ++edges;
        for (uint32_t e = 0; e < edges; ++e)
        {
            on = !on;
            changes.push_back({line, on});
        }
    }
    return changes;
}

TModemWatch::TModemWatch(TSerialLayerInterface& layer, TSerialHandle handle, TModemListener& listener)
    : m_layer(layer), m_handle(handle), m_listener(listener)
{}

TModemWatch::~TModemWatch()
{
    Stop();
}

bool TModemWatch::Start()
{
    if (m_thread.joinable())
        return true;
    TModemStatus now;
    if (!m_layer.GetModemStatus(m_handle, &now))
        return false;
    // Before the thread starts, so that these come first.
    TModemStatus off = now;
    off.lines = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const TModemChange& change : ModemChanges(off, now))
            m_listener.OnModemLine(change.line, change.on);
        m_last = now;
    }
    // An earlier watch of this open device was cancelled: this one waits.
    m_layer.ResumeModemWaits(m_handle);
    try
    {
        m_thread = std::thread([this] { Run(); });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_watching = true;
    return true;
}

void TModemWatch::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        // No look tells anything from here on.
        std::lock_guard<std::mutex> guard(m_lock);
        m_watching = false;
    }
    m_layer.CancelModemWait(m_handle);
    m_thread.join();
}

void TModemWatch::Look()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_watching)
        TellChanges();
}

void TModemWatch::TellChanges()
{
    TModemStatus now;
    if (!m_layer.GetModemStatus(m_handle, &now))
        return;
    for (const TModemChange& change : ModemChanges(m_last, now))
        m_listener.OnModemLine(change.line, change.on);
    m_last = now;
}

void TModemWatch::Run()
{
    // A change between a look and the start of the wait wakes nothing until
    // the next change; its count is kept, so the next look tells it.
    for (;;)
    {
        const TModemWait waited = m_layer.WaitForModemChange(m_handle);
        if (waited != TModemWait::Changed)
            return;  // cancelled, or the device failed: the reader sees that
        std::lock_guard<std::mutex> guard(m_lock);
        TellChanges();
    }
}
