// SPDX-License-Identifier: GPL-3.0-or-later
// The capture's events on their way to the front ends.
#include "capture/TEventFeed.h"

// Keeps the newest events in a bounded queue under one lock: a push into a full queue drops the
// oldest and counts it, and a take empties both.
void TEventFeed::Push(TCaptureEvent event)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_events.size() >= MAX_EVENTS)
    {
        m_events.pop_front();
        ++m_dropped;
    }
    m_events.push_back(std::move(event));
}

std::vector<TCaptureEvent> TEventFeed::Take(uint64_t* dropped)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<TCaptureEvent> events(std::make_move_iterator(m_events.begin()),
                                      std::make_move_iterator(m_events.end()));
    m_events.clear();
    if (dropped != nullptr)
        *dropped = m_dropped;
    // Restarts even when `dropped` is null, so a later call does not report these.
    m_dropped = 0;
    return events;
}
